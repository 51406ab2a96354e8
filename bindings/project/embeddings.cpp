// Project.extract_embeddings: resolves the model first, so that an unresolvable id is reported
// before the project is touched, then stores the bundle's embeddings as a new dense tier.
#include "bindings_project.hpp"
#include "kit/convert.hpp"
#include "kit/function.hpp"
#include "ml/models_run.hpp"
#include "models/resolve.hpp"

namespace {

PyObject* extract_embeddings(kit::ArgsOf<kit::Id, kit::Text, kit::Text>& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, model_id, tier_name] = a.take();
  const vonel::models::Model model = vonel::models::load_model(model_id);
  return kit::to_py(vonel::ml::extract_embeddings(*project, bundle_id, model, tier_name)).release();
}
KIT_METHOD(Project, extract_embeddings, "(bundle_id, model_id, tier_name) -> int",
           "Runs the model (a store id, `local://` path or `hf://` id, resolved first) over the "
           "bundle's audio and stores the frames as a new continuous_vector tier named "
           "`tier_name`, with a processing run of the model; returns the new tier's id. Tier, "
           "sidecar and run are written together or not at all.");

}  // namespace
