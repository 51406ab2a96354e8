// Model ids to resolved models: store ids ("id" or "id@version", with the preinstalled set behind
// "vonel/..." ids), "local://" paths and "hf://" hub files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "models/manifest.hpp"

namespace vonel::models {

// The directory of the preinstalled model `name`: the first of $VONEL_MODELS_BUNDLED,
// models-bundled beside the running executable, the source tree's models-bundled and the
// models-bundled beside the binary holding the engine (an installed package's own copy) that holds
// {name}/model.toml as a regular file. None for a name that is not a safe relative path.
std::optional<fs::path> bundled_model_dir(std::string_view name);

// Resolves any model id. A hub file not yet cached is downloaded (only with the network opt-in).
Model load_model(std::string_view id);

}  // namespace vonel::models
