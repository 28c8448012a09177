/*
 * Picks the region by an exact, case-sensitive match, so "CN" or empty text gives Intl.
 */
#include "core/proxy_route/route_region.hpp"

#include "common/utf8.hpp"

namespace talvoro::core {

RouteRegion region_of_build_text(std::string_view build_region) {
  return common::utf8::trim(build_region) == "cn" ? RouteRegion::Cn : RouteRegion::Intl;
}

}  // namespace talvoro::core
