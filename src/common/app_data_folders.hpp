#pragma once

// The folders the program keeps in the user's data folder, named in one place: the program's own
// folder (the storage namespace, "dictavo") and the folders in it. Each is a private folder, so that
// every file and folder kept there (the database and its journal files, the telemetry files, the
// updater's install and staging folders) is reached under the one rule of private_files.hpp: a
// `dictavo` that is a link to another user's folder is refused for all of them alike.

#include <filesystem>

#include "common/private_files.hpp"

namespace talvoro::common {

// "<data folder>/dictavo": the database `app.db` with its journal files, and the folders below.
PrivateFolder app_data_folder(const std::filesystem::path& user_data_dir);

// "<data folder>/dictavo/telemetry": the JSON-lines files.
PrivateFolder app_telemetry_folder(const std::filesystem::path& user_data_dir);

// "<data folder>/dictavo/update": where the updater installs; its staging folders sit beside it, in
// the program's own folder.
PrivateFolder app_update_folder(const std::filesystem::path& user_data_dir);

}  // namespace talvoro::common
