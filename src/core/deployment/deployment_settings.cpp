/*
 * Hands out the one settings object that the generated include defines.
 */
#include "core/deployment/deployment_settings.hpp"

#include "deployment_settings.inc"

namespace talvoro::core::deployment {

const DeploymentSettings& build_deployment() { return kGeneratedDeployment; }

}  // namespace talvoro::core::deployment
