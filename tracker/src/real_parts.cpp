// The parts of a handle in the library: the system's face detector, face
// analysis and action liveness.
#include "parts.h"

tracer::TrackerParts tracer::MakeDefaultParts() {
    TrackerParts parts;
    parts.detector = MakeSpotterDetector();
    parts.analyser = MakePhysiognomyAnalyser();
    parts.liveness = MakeGestureLiveness();
    return parts;
}
