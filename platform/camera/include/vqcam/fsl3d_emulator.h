#pragma once
// An emulated 3D camera: a virtual camera of kind "fsl3d" that behaves like
// the firmware of the USB 3D camera that judges liveness itself. It takes
// command packets written word by word into its saturation property and
// acknowledges them in its saturation and hue properties; once armed by a
// command it "judges" the face in its frames and reports the verdict, the
// face rectangle and a best-face JPEG in application segments of its MJPG
// frames. What it reports is scripted per camera, so everything above the
// camera layer runs a 3D camera without hardware.
//
// Configuration, in the virtual camera's section:
//
//   kind    = fsl3d
//   vid     = 0c45          (the 3D camera's ids, so it is found as one)
//   pid     = a308
//   formats = MJPG 320x240@20
//   script  = result=live; liveAfterFrames=5
//
// Script keys ("key=value" separated by ';', all optional):
//   result           live (default): armed, the liveAfterFrames-th frame
//                    carries the verdict "live" and the best face;
//                    notlive: the same frame carries failCode instead;
//                    timeout: a face is seen but no verdict ever comes;
//                    noface: no face is ever seen;
//                    malformed: every frame carries broken application data
//                    (a cut record, a bad segment length, a segment running
//                    past the frame, a "live" record hidden in the scan data,
//                    more data than a record may hold), in turn
//   liveAfterFrames  frames after the arming command until the verdict (default 5)
//   failCode         result code of notlive (default 1)
//   resultTag        tag of a record with a verdict, 32 or 36 (default 36)
//   faceRect         x,y,width,height of the face (default: the middle of the frame)
//   ack              yes (default); no: packets are never acknowledged
//   appMarker        n of the APPn segments that carry the record, 2-15 (default 4)

#include <cstdint>
#include <memory>
#include <string>

#include "vqcam/virtual_camera.h"

namespace vqcam {

extern const char kFsl3dKind[];  // "fsl3d"

struct Fsl3dScript {
    enum Result { kLive, kNotLive, kTimeout, kNoFace, kMalformed };
    Result result = kLive;
    int liveAfterFrames = 5;
    int32_t failCode = 1;
    uint16_t resultTag = 36;
    bool faceRectSet = false;  // false: the middle of the frame
    int faceX = 0;
    int faceY = 0;
    int faceWidth = 0;
    int faceHeight = 0;
    bool acknowledge = true;
    int appMarker = 4;
};

// Parses a script text; false with *error naming the key on a bad entry.
bool parseFsl3dScript(const std::string& text, Fsl3dScript* out, std::string* error);

namespace fsl3d {
class Fsl3dFirmware;
}

class Fsl3dEmulator : public VirtualCamera {
public:
    Fsl3dEmulator(const VirtualCameraContext& ctx, const Fsl3dScript& script);
    ~Fsl3dEmulator() override;

    // The emulated firmware, for tests to look into.
    fsl3d::Fsl3dFirmware& firmware();

protected:
    bool onPropertySet(int prop, long value, long flags, Status* result) override;
    void postProcessJpeg(std::vector<uint8_t>* jpeg, uint64_t sequence) override;

private:
    std::unique_ptr<fsl3d::Fsl3dFirmware> m_firmware;
};

// The factory of kind "fsl3d": the script comes from the configuration's
// script text; a script that does not parse makes the open fail (null).
std::unique_ptr<VirtualCamera> createFsl3dEmulator(const VirtualCameraContext& ctx);

}  // namespace vqcam
