// Test fixture: trains the detection and tracking models on drawn faces and
// writes them into a folder (faces_detect.sdm, faces_track.sdm).
//
//   sdm_train_faces <folder>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "sdm_synthetic_faces.h"
#include "vqtool/plain_args.h"

int main(int argc, char** argv) {
    const char* const usage =
        "usage: sdm_train_faces <folder>\n"
        "  Trains landmark models on drawn faces and writes them into the folder (made\n"
        "  when missing): faces_detect.sdm and faces_track.sdm.\n";
    // CheckPlainArguments is given exactly one argument as both the least and the most; a status
    // of zero or more ends the program with that code, and a negative one lets training go on.
    const int status = vqtool::CheckPlainArguments(argc, argv, "sdm_train_faces", usage, 1, 1);
    if (status >= 0) return status;
    // The folder and any missing parents are made before any model is written.
    std::filesystem::create_directories(argv[1]);
    const struct {
        const char* name;
        sdm_test::Geometry geometry;
    } models[] = {{"faces_detect.sdm", sdm_test::Geometry::Detect}, {"faces_track.sdm", sdm_test::Geometry::Track}};
    for (const auto& m : models) {
        const std::string bytes = sdm_model::Write(sdm_test::trainFaceModel(m.geometry));
        const std::string path = std::string(argv[1]) + "/" + m.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The stream is checked only after the write, so a failed open and a failed write both end
        // here with status 1; a model already written stays on disk.
        if (!out) {
            std::cerr << "sdm_train_faces: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
