#!/usr/bin/env bash
# libPrism.so carries its own static builds of the face detector, the face
# analysis and the depth measurements; none of their symbols may be exported,
# or they would bind to the shared libraries of the same code in one process.
set -euo pipefail
lib=${1:?libPrism.so}
exports=$(nm -D --defined-only -C "$lib")
leaks=$(grep -E 'vqSpotterPrism|prism_build|vqPhysiognomy|PhysiognomyMgr|sdm::|CascadeDetector|face_distance|face_quality_only_depth' <<<"$exports" || true)
if [[ -n "$leaks" ]]; then
  echo "symbols of the module's own face modules are exported:"
  echo "$leaks"
  exit 1
fi
# The module's own interface is still there.
grep -q 'vqCreateDetector' <<<"$exports" || { echo "the C interface is no longer exported"; exit 1; }
echo "libPrism.so exports none of its face modules"
