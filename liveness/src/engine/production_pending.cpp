// Components whose libraries are not part of this build yet: the engine's
// loads of them fail with their codes.

#include "engine/production_parts.h"

namespace varnoq_frontend_detect_liveness_module {

std::unique_ptr<IFaceAnalyser> MakeProductionAnalyser() { return nullptr; }

}  // namespace varnoq_frontend_detect_liveness_module
