#pragma once

// Drawn nine-point faces with known landmarks, and a small SDM model trained
// on them with the library's own descriptors: a test model that really finds
// and follows landmarks, where the embedded placeholder only places the mean
// shape.

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "sdm/function.h"
#include "sdm/model_writer.h"

namespace sdm_test {

// The nine landmarks of an average face in a unit face box, in the model's
// order (nose base; left eye outer, inner; right eye inner, outer; mouth
// left, right; upper lip top; lower lip bottom).
inline std::vector<cv::Point2d> canonicalFace() {
    return {{0.500, 0.610}, {0.215, 0.370}, {0.400, 0.380}, {0.600, 0.380}, {0.785, 0.370},
            {0.330, 0.790}, {0.670, 0.790}, {0.500, 0.740}, {0.500, 0.860}};
}

// One face: where it is in the image and how its features differ from the
// average one.
struct FacePose {
    cv::Point2d centre;  // of the unit face box, in pixels
    double size = 100;   // face box side in pixels
    double degrees = 0;  // turn in the image plane
    unsigned seed = 1;   // feature proportions and background
};

// The face's landmarks in image pixels.
inline std::vector<cv::Point2d> faceLandmarks(const FacePose& pose) {
    cv::RNG rng(pose.seed);
    const double a = pose.degrees * CV_PI / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    std::vector<cv::Point2d> points;
    for (const cv::Point2d& p : canonicalFace()) {
        const double u = p.x - 0.5 + rng.uniform(-0.02, 0.02);
        const double v = p.y - 0.5 + rng.uniform(-0.02, 0.02);
        points.emplace_back(pose.centre.x + pose.size * (u * c - v * s), pose.centre.y + pose.size * (u * s + v * c));
    }
    return points;
}

// A grey picture of the face on a textured background.
inline cv::Mat drawFace(const FacePose& pose, cv::Size canvas) {
    cv::RNG rng(pose.seed * 7919u + 17u);
    cv::Mat image(canvas, CV_8UC1);
    rng.fill(image, cv::RNG::UNIFORM, 40, 90);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 2.0);

    const std::vector<cv::Point2d> lm = faceLandmarks(pose);
    const double a = pose.degrees * CV_PI / 180;
    const double deg = pose.degrees;
    const double s = pose.size;
    auto toImage = [&](double u, double v) {
        return cv::Point2d(pose.centre.x + s * ((u - 0.5) * std::cos(a) - (v - 0.5) * std::sin(a)),
                           pose.centre.y + s * ((u - 0.5) * std::sin(a) + (v - 0.5) * std::cos(a)));
    };
    auto ellipse = [&](cv::Point2d centre, double halfW, double halfH, double turn, int grey) {
        cv::ellipse(image, cv::Point(cvRound(centre.x * 16), cvRound(centre.y * 16)),
                    cv::Size(cvRound(halfW * 16), cvRound(halfH * 16)), turn, 0, 360, cv::Scalar(grey), -1,
                    cv::LINE_AA, 4);
    };
    auto along = [&](cv::Point2d p, cv::Point2d q) { return std::atan2(q.y - p.y, q.x - p.x) * 180 / CV_PI; };

    ellipse(toImage(0.5, 0.56), 0.44 * s, 0.56 * s, deg, 185);
    // Brows, eyes with their irises, nostrils, lips.
    for (int side = 0; side < 2; ++side) {
        const cv::Point2d outer = lm[side == 0 ? 1 : 4];
        const cv::Point2d inner = lm[side == 0 ? 2 : 3];
        const cv::Point2d mid = (outer + inner) * 0.5;
        const double half = cv::norm(outer - inner) / 2;
        const double turn = along(outer, inner);
        ellipse(mid + (toImage(0.5, 0.28) - toImage(0.5, 0.37)), half * 1.1, 0.025 * s, turn, 95);
        ellipse(mid, half, 0.045 * s, turn, 235);
        ellipse(mid, 0.04 * s, 0.04 * s, 0, 45);
    }
    const cv::Point2d noseDir = toImage(0.54, 0.61) - toImage(0.5, 0.61);
    ellipse(lm[0] - noseDir, 0.025 * s, 0.015 * s, deg, 70);
    ellipse(lm[0] + noseDir, 0.025 * s, 0.015 * s, deg, 70);
    ellipse(toImage(0.5, 0.50), 0.05 * s, 0.10 * s, deg, 200);
    const cv::Point2d mouth = (lm[5] + lm[6]) * 0.5;
    const double lipTurn = along(lm[5], lm[6]);
    const double halfW = cv::norm(lm[6] - lm[5]) / 2;
    ellipse((mouth + lm[7]) * 0.5, halfW * 0.9, cv::norm(mouth - lm[7]) / 2 + 1, lipTurn, 110);
    ellipse((mouth + lm[8]) * 0.5, halfW * 0.8, cv::norm(lm[8] - mouth) / 2 + 1, lipTurn, 95);
    ellipse(mouth, halfW, 0.012 * s, lipTurn, 40);

    cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
    cv::Mat noise(canvas, CV_16S);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::Mat noisy;
    image.convertTo(noisy, CV_16S);
    noisy += noise;
    noisy.convertTo(image, CV_8U);
    return image;
}

// The upright face box of a face (what a face detector would report).
inline cv::Rect faceBox(const FacePose& pose) {
    return cv::Rect(cvRound(pose.centre.x - pose.size / 2), cvRound(pose.centre.y - pose.size / 2),
                    cvRound(pose.size), cvRound(pose.size));
}

// Mean landmark distance in units of the face size.
inline double landmarkError(const cv::Mat& column, const std::vector<cv::Point2d>& truth, double size) {
    const int n = column.rows / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += cv::norm(cv::Point2d(column.at<double>(i), column.at<double>(n + i)) - truth[i]);
    }
    return sum / n / size;
}

inline cv::Mat toColumn(const std::vector<cv::Point2d>& points) {
    const int n = static_cast<int>(points.size());
    cv::Mat c(2 * n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        c.at<double>(i) = points[i].x;
        c.at<double>(n + i) = points[i].y;
    }
    return c;
}

// The canonical face normalised to its own landmark box (the square around
// the landmarks' extent): the mean shape of a tracking model, which places
// it in the box of the previous landmarks.
inline std::vector<cv::Point2d> canonicalInLandmarkBox() {
    std::vector<cv::Point2d> face = canonicalFace();
    double x0 = 1, x1 = 0, y0 = 1, y1 = 0;
    for (const auto& p : face) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    const double side = std::max(x1 - x0, y1 - y0);
    const cv::Point2d corner((x0 + x1) / 2 - side / 2, (y0 + y1) / 2 - side / 2);
    for (auto& p : face) {
        p = (p - corner) / side;
    }
    return face;
}

enum class Geometry {
    Detect,  // from a face box
    Track,   // from the previous frame's landmarks, turned upright
};

// A three-stage SURF model trained on drawn faces: ridge regression of the
// landmark offsets (in box units) on the descriptors, stage after stage,
// exactly as the cascade applies it. Detection models see faces turned up to
// 20 degrees through perturbed face boxes; tracking models see them through
// the previous landmarks, moved and turned a little.
inline sdm_model::Layout trainFaceModel(Geometry geometry) {
    const int n = 9;
    const int faces = 28;
    const int startsPerFace = 5;
    const double windows[3] = {geometry == Geometry::Detect ? 70.0 : 40.0, geometry == Geometry::Detect ? 85.0 : 50.0,
                               geometry == Geometry::Detect ? 100.0 : 57.0};

    sdm_model::Layout m;
    m.formatWord = sdm_model::kSingle;
    m.landmarkCount = n;
    const std::vector<cv::Point2d> mean =
        geometry == Geometry::Detect ? canonicalFace() : canonicalInLandmarkBox();
    for (const auto& p : mean) {
        m.meanShape.push_back(p.x);
    }
    for (const auto& p : mean) {
        m.meanShape.push_back(p.y);
    }
    m.featureType = 7;
    m.withScore = true;
    m.scoreWindow = 80;
    const int indices[4] = {2, 5, 6, 9};
    std::copy(indices, indices + 4, m.scoreIndices);
    m.scoreWeights.assign(n * 128, 0.0);

    // The parameter block the cascade would read.
    sdm::SdmParams params;
    params.landmarkCount = n;
    params.featureType = 7;
    params.stageCount = 3;
    params.meanShape = cv::Mat(n, 2, CV_64F);
    for (int i = 0; i < n; ++i) {
        params.meanShape.at<double>(i, 0) = mean[i].x;
        params.meanShape.at<double>(i, 1) = mean[i].y;
    }
    params.windowSizes = cv::Mat(3, 1, CV_64F, const_cast<double*>(windows)).clone();
    params.stepFactors = cv::Mat::ones(3, 1, CV_64F);

    struct Sample {
        std::vector<cv::Mat> levels;
        std::vector<double> factors;
        cv::Mat current;  // in the coordinates of the pyramid's base
        cv::Mat truth;
        cv::Mat scale;
    };
    auto placeMean = [&](double x, double y, double w, double h, Sample* s) {
        s->current = cv::Mat(2 * n, 1, CV_64F);
        s->scale = cv::Mat(2 * n, 1, CV_64F);
        for (int i = 0; i < n; ++i) {
            s->current.at<double>(i) = mean[i].x * w + x;
            s->current.at<double>(n + i) = mean[i].y * h + y;
            s->scale.at<double>(i) = w;
            s->scale.at<double>(n + i) = h;
        }
    };

    std::vector<Sample> samples;
    cv::RNG rng(geometry == Geometry::Detect ? 2024 : 2025);
    for (int f = 0; f < faces; ++f) {
        FacePose pose;
        pose.size = rng.uniform(80.0, 120.0);
        pose.centre = cv::Point2d(rng.uniform(110.0, 130.0), rng.uniform(110.0, 130.0));
        pose.degrees = rng.uniform(-20.0, 20.0);
        pose.seed = 1000u + static_cast<unsigned>(f);
        const cv::Mat image = drawFace(pose, cv::Size(240, 240));
        const cv::Mat truth = toColumn(faceLandmarks(pose));
        for (int b = 0; b < startsPerFace; ++b) {
            Sample s;
            if (geometry == Geometry::Detect) {
                const double side = pose.size * rng.uniform(0.92, 1.08);
                const cv::Rect box(cvRound(pose.centre.x - side / 2 + rng.uniform(-0.07, 0.07) * pose.size),
                                   cvRound(pose.centre.y - side / 2 + rng.uniform(-0.07, 0.07) * pose.size),
                                   cvRound(side), cvRound(side));
                // The region and start shape of detect mode.
                const int x0 = std::max(0, box.x - (box.width + 1) / 2);
                const int y0 = std::max(0, box.y - (box.height + 1) / 2);
                const int wR = std::min(2 * box.width, image.cols - x0 - 1);
                const int hR = std::min(2 * box.height, image.rows - y0 - 1);
                if (!sdm::BuildPyramid(image(cv::Rect(x0, y0, wR, hR)), params, box.width, &s.levels, &s.factors)) {
                    continue;
                }
                placeMean(box.x - x0, box.y - y0, box.width, box.height, &s);
                s.truth = truth.clone();
                for (int i = 0; i < n; ++i) {
                    s.truth.at<double>(i) -= x0;
                    s.truth.at<double>(n + i) -= y0;
                }
            } else {
                // The previous frame's landmarks: the truth moved, scaled and
                // turned a little about its centre.
                const double turn = rng.uniform(-6.0, 6.0) * CV_PI / 180;
                const double grow = rng.uniform(0.95, 1.05);
                const cv::Point2d shift(rng.uniform(-0.04, 0.04) * pose.size, rng.uniform(-0.04, 0.04) * pose.size);
                cv::Mat previous = truth.clone();
                const cv::Point2d c(cv::mean(truth.rowRange(0, n))[0], cv::mean(truth.rowRange(n, 2 * n))[0]);
                for (int i = 0; i < n; ++i) {
                    const double x = truth.at<double>(i) - c.x;
                    const double y = truth.at<double>(n + i) - c.y;
                    previous.at<double>(i) = c.x + shift.x + grow * (x * std::cos(turn) - y * std::sin(turn));
                    previous.at<double>(n + i) = c.y + shift.y + grow * (x * std::sin(turn) + y * std::cos(turn));
                }
                // The geometry of track mode: region three times the
                // landmarks' box, turned upright onto the mean shape.
                cv::Rect_<int> b1;
                sdm::LandmarkBox(&previous, n, &b1);
                const int x0 = std::max(0, b1.x - b1.width);
                const int y0 = std::max(0, b1.y - b1.height);
                const int wR = std::min(3 * b1.width, image.cols - x0 - 1);
                const int hR = std::min(3 * b1.height, image.rows - y0 - 1);
                cv::Mat inRegion = previous.clone();
                cv::Mat truthInRegion = truth.clone();
                for (int i = 0; i < n; ++i) {
                    inRegion.at<double>(i) -= x0;
                    inRegion.at<double>(n + i) -= y0;
                    truthInRegion.at<double>(i) -= x0;
                    truthInRegion.at<double>(n + i) -= y0;
                }
                Sample anchorShape;
                placeMean(b1.x - x0, b1.y - y0, b1.width, b1.height, &anchorShape);
                cv::Mat align, inverse, aligned;
                if (!sdm::SimilarityAlign(&inRegion, &anchorShape.current, &align, &inverse)) {
                    continue;
                }
                sdm::ApplyAlignment(&inRegion, &aligned, &align);
                cv::Rect_<int> b2;
                sdm::LandmarkBox(&aligned, n, &b2);
                cv::Mat warped;
                cv::warpAffine(image(cv::Rect(x0, y0, wR, hR)), warped, align, cv::Size(wR, hR), cv::INTER_LINEAR,
                               cv::BORDER_CONSTANT, cv::Scalar(0));
                if (!sdm::BuildPyramid(warped, params, b1.width, &s.levels, &s.factors)) {
                    continue;
                }
                placeMean(b2.x, b2.y, b2.width, b2.height, &s);
                sdm::ApplyAlignment(&truthInRegion, &s.truth, &align);
            }
            samples.push_back(s);
        }
    }

    const int rows = n * 128 + 1;
    const int count = static_cast<int>(samples.size());
    for (int t = 0; t < 3; ++t) {
        cv::Mat phi(rows, count, CV_64F);
        cv::Mat targets(count, 2 * n, CV_64F);
        for (int k = 0; k < count; ++k) {
            Sample& s = samples[k];
            const cv::Mat at = s.current * s.factors[t];
            cv::Mat feature;
            sdm::ExtractSurfFeature(&s.levels[t], &at, &feature);
            cv::Mat asFloat;
            feature.convertTo(asFloat, CV_32F);
            asFloat.convertTo(phi.col(k), CV_64F);
            const cv::Mat delta = (s.current - s.truth) / s.scale;
            cv::Mat(delta.t()).copyTo(targets.row(k));
        }
        // Ridge regression in its dual form: R^T = Phi (Phi^T Phi + l I)^-1 D.
        cv::Mat gram = phi.t() * phi + 0.3 * cv::Mat::eye(count, count, CV_64F);
        cv::Mat weights;
        cv::solve(gram, targets, weights, cv::DECOMP_CHOLESKY);
        const cv::Mat stored = phi * weights;  // rows x 2n: the model's layout
        cv::Mat storedFloat;
        stored.convertTo(storedFloat, CV_32F);
        m.regressors.emplace_back(storedFloat.begin<float>(), storedFloat.end<float>());
        m.windowSizes.push_back(windows[t]);
        m.stepFactors.push_back(1.0);

        // Move every sample as the cascade will.
        const cv::Mat r = cv::Mat(storedFloat.t());  // 2n x rows
        for (int k = 0; k < count; ++k) {
            cv::Mat f;
            phi.col(k).convertTo(f, CV_32F);
            cv::Mat delta;
            cv::Mat(r * f).convertTo(delta, CV_64F);
            samples[k].current -= delta.mul(samples[k].scale);
        }
    }
    return m;
}

}  // namespace sdm_test
