// sdm::IKeyPointDetector and the implementation object behind it: the
// detection and tracking models, the pose object and 3D face model for the
// landmark count, the smoothing filters and the results of the last call.

#include "physiognomy/keypoint_detector.h"

#include <cstdio>
#include <exception>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "sdm/function.h"
#include "sdm/posit.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Writes the text exactly as given to standard error; callers add their own line ends.
void say(const char* text) {
    std::fputs(text, stderr);
}

// Runs one bool operation; an exception from inside becomes false with its
// message on the standard error stream.
template <class Operation>
bool guarded(Operation&& operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nexception thrown!\n%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "\nexception thrown!\n%s\n", "unknown exception");
    }
    return false;
}

using Parser = std::function<int(SdmModel*, SdmParams*)>;

}  // namespace

// Holds all state behind IKeyPointDetector. Loads fill the model and parameter pairs and set the
// flags, detect and track overwrite shape, score and the pose results, and the getters read them
// back. The flags gate each step: detLoaded for detection and the getters, trackLoaded and
// smoothReady for tracking and smoothing, poseReady for pose output.
class KeyPointDetectorImpl {
public:
    // Detection model and its parameter block.
    SdmModel detModel;
    SdmParams detParams;
    // Tracking model and its parameter block.
    SdmModel trackModel;
    SdmParams trackParams;
    // Built in takeDetection from the 3D face model for the landmark count. Create yields null for
    // fewer than four points or for points lying in one plane, and poseReady then stays false.
    std::unique_ptr<PositObject> posit;
    bool detLoaded = false;
    bool trackLoaded = false;
    bool poseReady = false;
    // Copied from the detection parameters. GetKeyPoints answers only while shape holds exactly
    // twice this many values.
    int landmarkCount = 0;
    std::vector<double> shape;  // 2n: all x, then all y
    double score = 0.0;
    cv::Mat poseMatrix;
    std::vector<float> angles;
    // Set only by setUpSmoothing once both models are in force, and then filters holds one Kalman
    // filter per landmark.
    bool smoothReady = false;
    std::vector<cv::KalmanFilter> filters;
    // The same 3D points posit was built from, kept for the PnP pose of tracking steps.
    std::vector<cv::Point3f> modelPoints;
    // The PnP solution of the last tracking step seeds the next one.
    cv::Mat rotationVector = cv::Mat::zeros(3, 1, CV_64F);
    cv::Mat translationVector = cv::Mat::zeros(3, 1, CV_64F);

    // Both loads parse aside and change the detector only when everything
    // they read is sound: a refused load leaves it exactly as it was, with
    // the models it held still answering.
    bool loadDetection(const Parser& parseDet) {
        if (detLoaded) {
            say("Model of landmark detection has already been loaded.\n");
            return true;
        }
        // A tracking model is only ever in force beside the detection model
        // it was checked against (loadBoth), so there is none here to check.
        Model det;
        if (!det.parse(parseDet)) {
            sayWithoutFaceModel(det.params.landmarkCount);
            return false;
        }
        takeDetection(det);
        return true;
    }

    bool loadBoth(const Parser& parseDet, const Parser& parseTrack) {
        // With only the detection model in force the call goes on, and a successful load replaces
        // that detection model as well.
        if (detLoaded && trackLoaded) {
            say("Models of landmark detection and tracking have been already loaded.\n");
            return true;
        }
        Model det, track;
        // Both parsers run before either result is checked, so the tracking source is read even
        // when the detection model is refused.
        const bool detOk = det.parse(parseDet);
        const bool trackOk = track.parse(parseTrack);
        if (!detOk) {
            sayWithoutFaceModel(det.params.landmarkCount);
        }
        if (!detOk || !trackOk) {
            return false;
        }
        // Tracking results land in the detection model's landmark slots and
        // smoothing filters: the counts must agree.
        if (track.params.landmarkCount != det.params.landmarkCount) {
            say("Numbers of landmarks of detection and tracking models differ.\n");
            return false;
        }
        takeDetection(det);
        trackModel = std::move(track.model);
        trackParams = std::move(track.params);
        trackLoaded = true;
        // Both flags are set at this point, so this rebuilds fresh filters and returns true.
        return setUpSmoothing();
    }

    bool detect(unsigned char* pixels, int width, int height, int channels, const cv::Rect_<int>& box) {
        if (!detLoaded) {
            say("Detection model is not loaded successfully.\n\n");
            return false;
        }
        if (pixels == nullptr) {
            say("Image loading failed!\n");
            return false;
        }
        cv::Mat grey;
        if (!greyImage(pixels, width, height, channels, &grey)) {
            return false;
        }
        cv::Mat column;
        // Landmarks are sought inside the caller's box. The resulting column is copied below as
        // rows doubles, all x values then all y values.
        if (!DetectLandmarks(&grey, &detModel, &detParams, &box, &column)) {
            return false;
        }
        shape.assign(column.ptr<double>(), column.ptr<double>() + column.rows);
        // The stored shape is the detector's own output; smoothing only
        // restarts the filters and feeds the score and the pose.
        if (smoothReady) {
            SmoothLandmarks(&trackParams, &filters, 3, false, &column);
        }
        double value = 0.0;
        if (!EstimateScore(&grey, &detModel, &detParams, &column, &value)) {
            return false;
        }
        // The score is replaced only when scoring succeeds, but by then shape already holds the
        // new landmarks.
        score = value;
        if (poseReady) {
            // Detection poses come from POSIT on the face model, while tracking steps use PnP
            // instead.
            PoseFromPosit(posit.get(), &column, &poseMatrix, &angles);
        }
        return true;
    }

    bool track(unsigned char* pixels, int width, int height, int channels, const float* previous) {
        if (pixels == nullptr) {
            say("Image loading failed!\n");
            return false;
        }
        // Without a tracking model (or without landmarks) the column stays
        // empty and the tracking step refuses it.
        const int m = trackLoaded && previous != nullptr ? trackParams.landmarkCount : 0;
        cv::Mat column(2 * m, 1, CV_64F);
        cv::Mat grey;
        if (!greyImage(pixels, width, height, channels, &grey)) {
            return false;
        }
        // previous must hold 2m floats laid out like shape, all x then all y; each is widened to
        // double.
        for (int i = 0; i < 2 * m; ++i) {
            column.at<double>(i) = previous[i];
        }
        if (!TrackLandmarks(&grey, &trackModel, &trackParams, &column)) {
            return false;
        }
        if (smoothReady) {
            SmoothLandmarks(&trackParams, &filters, 3, true, &column);
        }
        // Unlike detect, the stored shape here is the smoothed column.
        shape.assign(column.ptr<double>(), column.ptr<double>() + column.rows);
        double value = 0.0;
        if (!EstimateScore(&grey, &trackModel, &trackParams, &column, &value)) {
            return false;
        }
        score = value;
        if (poseReady) {
            // rotationVector and translationVector go in as this step's starting guess and keep
            // its PnP result for the next step; detection never touches them.
            PoseFromPnP(modelPoints, &column, width, height, &poseMatrix, &angles, rotationVector,
                        translationVector);
        }
        return true;
    }

private:
    static bool greyImage(unsigned char* pixels, int width, int height, int channels, cv::Mat* grey) {
        if (channels == 1) {
            *grey = cv::Mat(height, width, CV_8UC1, pixels);
            return true;
        }
        if (channels == 3) {
            // Three channels are read in blue, green, red order and converted into a newly
            // allocated grey buffer.
            cv::cvtColor(cv::Mat(height, width, CV_8UC3, pixels), *grey, cv::COLOR_BGR2GRAY);
            return true;
        }
        say("Only 1 or 3 channel supported!\n");
        return false;
    }

    // A model parsed on its own, kept only when the parse succeeded.
    struct Model {
        SdmModel model;
        SdmParams params;
        // A parser reports success with exactly 1; any other return value refuses the model.
        bool parse(const Parser& parser) { return parser(&model, &params) == 1; }
    };

    // A refused model's count is looked up too, only to say that it has no
    // 3D face model.
    static void sayWithoutFaceModel(int landmarkCount) {
        // The message appears only when no face model exists for that landmark count.
        if (FaceModel(landmarkCount).empty()) {
            say("Unsupported type of landmarks");
        }
    }

    // A parsed detection model goes in force. Its landmark count, one the
    // parsers accept, sizes the shape and selects the 3D face model.
    void takeDetection(Model& det) {
        detModel = std::move(det.model);
        detParams = std::move(det.params);
        detLoaded = true;
        poseReady = false;
        landmarkCount = detParams.landmarkCount;
        // The shape starts as 2n zeros, so GetKeyPoints returns zeros until the next detection or
        // tracking step.
        shape.assign(2 * static_cast<std::size_t>(landmarkCount), 0.0);
        std::vector<cv::Point3f> points = FaceModel(landmarkCount);
        posit = PositObject::Create(points);
        poseReady = posit != nullptr;
        modelPoints = points;
    }

    // Each landmark gets a constant-velocity Kalman filter with state (x, y, vx, vy) and
    // measurement (x, y). The transition adds velocity to position each step, so state (10, 20, 1,
    // -2) predicts (11, 18, 1, -2). Process noise of 1e-4 against measurement noise of 0.1 weights
    // the predicted motion heavily against each new measurement.
    bool setUpSmoothing() {
        smoothReady = false;
        filters.clear();
        if (!detLoaded || !trackLoaded) {
            return false;
        }
        const int n = detParams.landmarkCount;
        filters.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            cv::KalmanFilter filter(4, 2, 0, CV_32F);
            filter.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, 1, 0,  //
                                       0, 1, 0, 1,                           //
                                       0, 0, 1, 0,                           //
                                       0, 0, 0, 1);
            cv::setIdentity(filter.measurementMatrix);
            cv::setIdentity(filter.processNoiseCov, cv::Scalar::all(1e-4));
            cv::setIdentity(filter.measurementNoiseCov, cv::Scalar::all(0.1));
            cv::setIdentity(filter.errorCovPost, cv::Scalar::all(0.1));
            filter.statePost = cv::Mat::zeros(4, 1, CV_32F);
            filters.push_back(filter);
        }
        smoothReady = true;
        return true;
    }
};

// The implementation is created at construction, so every member reaches impl_ without a null
// check.
IKeyPointDetector::IKeyPointDetector() : impl_(std::make_shared<KeyPointDetectorImpl>()) {}

IKeyPointDetector::~IKeyPointDetector() = default;

// Copies and assignment share one implementation, so models, filters and results loaded or
// computed through any copy are seen by all of them.
IKeyPointDetector::IKeyPointDetector(const IKeyPointDetector& other) = default;

IKeyPointDetector& IKeyPointDetector::operator=(const IKeyPointDetector& other) {
    impl_ = other.impl_;
    return *this;
}

// The trailing text argument is ignored, and the model is read from the file at path starting at
// offset 0.
bool IKeyPointDetector::InitDetModel(const char* path, const char*) {
    return guarded([&] {
        return impl_->loadDetection(
            [&](SdmModel* model, SdmParams* params) { return ParseModelPath(path, model, params, 0); });
    });
}

bool IKeyPointDetector::InitDetTrackModel(const char* detPath, const char* trackPath, const char*) {
    return guarded([&] {
        return impl_->loadBoth(
            [&](SdmModel* model, SdmParams* params) { return ParseModelPath(detPath, model, params, 0); },
            [&](SdmModel* model, SdmParams* params) { return ParseModelPath(trackPath, model, params, 0); });
    });
}

// detFile must be a FILE pointer, and parsing starts at detOffset within it.
bool IKeyPointDetector::ModelLoad(void* detFile, int detOffset, const char*) {
    return guarded([&] {
        return impl_->loadDetection([&](SdmModel* model, SdmParams* params) {
            return ParseModelFile(static_cast<FILE*>(detFile), model, params, detOffset);
        });
    });
}

bool IKeyPointDetector::ModelLoad(void* detFile, int detOffset, void* trackFile, int trackOffset, const char*) {
    return guarded([&] {
        return impl_->loadBoth(
            [&](SdmModel* model, SdmParams* params) {
                return ParseModelFile(static_cast<FILE*>(detFile), model, params, detOffset);
            },
            [&](SdmModel* model, SdmParams* params) {
                return ParseModelFile(static_cast<FILE*>(trackFile), model, params, trackOffset);
            });
    });
}

// This form passes no buffer length to the parser, unlike the overloads that take sizes.
bool IKeyPointDetector::ModelLoad(const char* detBuffer, int detOffset, const char*) {
    return guarded([&] {
        return impl_->loadDetection([&](SdmModel* model, SdmParams* params) {
            return ParseModelBuffer(detBuffer, model, params, detOffset);
        });
    });
}

bool IKeyPointDetector::ModelLoad(const char* detBuffer, int detOffset, const char* trackBuffer, int trackOffset,
                                  const char*) {
    return guarded([&] {
        return impl_->loadBoth(
            [&](SdmModel* model, SdmParams* params) { return ParseModelBuffer(detBuffer, model, params, detOffset); },
            [&](SdmModel* model, SdmParams* params) {
                return ParseModelBuffer(trackBuffer, model, params, trackOffset);
            });
    });
}

bool IKeyPointDetector::ModelLoad(const char* detBuffer, std::size_t detSize, int detOffset, const char*) {
    return guarded([&] {
        return impl_->loadDetection([&](SdmModel* model, SdmParams* params) {
            return ParseModelBuffer(detBuffer, detSize, model, params, detOffset);
        });
    });
}

bool IKeyPointDetector::ModelLoad(const char* detBuffer, std::size_t detSize, int detOffset, const char* trackBuffer,
                                  std::size_t trackSize, int trackOffset, const char*) {
    return guarded([&] {
        return impl_->loadBoth(
            [&](SdmModel* model, SdmParams* params) {
                return ParseModelBuffer(detBuffer, detSize, model, params, detOffset);
            },
            [&](SdmModel* model, SdmParams* params) {
                return ParseModelBuffer(trackBuffer, trackSize, model, params, trackOffset);
            });
    });
}

bool IKeyPointDetector::DetProcForData(unsigned char* pixels, int width, int height, int channels, int x, int y,
                                       int w, int h) {
    // The four integers form the search box handed to detection as x, y, width and height.
    return guarded([&] { return impl_->detect(pixels, width, height, channels, cv::Rect_<int>(x, y, w, h)); });
}

bool IKeyPointDetector::DetProcForData(unsigned char* pixels, int width, int height, int channels,
                                       const float* landmarks) {
    // Tracking starts from the caller's previous landmarks, laid out as GetKeyPoints writes them.
    return guarded([&] { return impl_->track(pixels, width, height, channels, landmarks); });
}

bool IKeyPointDetector::GetKeyPoints(float* points, float& score) {
    return guarded([&] {
        // The caller's buffer holds the 2n values GetKeyPointsNum promises.
        if (impl_->shape.empty() || !impl_->detLoaded || points == nullptr ||
            impl_->shape.size() != 2 * static_cast<std::size_t>(impl_->landmarkCount)) {
            return false;
        }
        for (std::size_t i = 0; i < impl_->shape.size(); ++i) {
            // Values are narrowed from double to float and written in the stored order.
            points[i] = static_cast<float>(impl_->shape[i]);
        }
        score = static_cast<float>(impl_->score);
        return true;
    });
}

// Reports 0 and false until a detection model is in force.
bool IKeyPointDetector::GetKeyPointsNum(int& num) {
    if (impl_->detLoaded) {
        num = impl_->landmarkCount;
        return true;
    }
    num = 0;
    return false;
}

bool IKeyPointDetector::GetPoseAngles(float* const, float* const angles) {
    return guarded([&] {
        // A non-empty poseMatrix shows a pose was estimated at least once. The first argument is
        // ignored, and exactly three angles are copied out.
        if (!impl_->poseReady || impl_->poseMatrix.empty() || impl_->angles.size() < 3 || angles == nullptr) {
            say("pose model is not initialized or angles are not estimated.\n");
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            angles[i] = impl_->angles[static_cast<std::size_t>(i)];
        }
        return true;
    });
}

char* IKeyPointDetector::GetVersion() {
#ifdef PHYSIOGNOMY_PRISM_BUILD
    // Returns a pointer to a static buffer chosen by the build flag; callers must not free it.
    static char text[] = "SDK of Landmark Detection: \n5.0.1.0928 \nTime: \nWed Dec 23 16:28:40 2020\n";
#else
    static char text[] = "SDK of Landmark Detection: \n5.0.1.0928 \nTime: \nThu Oct 14 12:10:24 2021\n";
#endif
    return text;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
