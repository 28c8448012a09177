#pragma once

// The embedded front-end bundle, generated at build time from the front-end output folder (the
// CMake variable TALVORO_FRONTEND_DIST; by default the placeholder pages of frontend/placeholder).

#include "framework/assets.hpp"

namespace talvoro::assets {

framework::AssetTable frontend_bundle();

}  // namespace talvoro::assets
