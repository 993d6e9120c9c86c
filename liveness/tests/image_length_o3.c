/* The length check that every reader of an image record makes, compiled as
 * C at -O3 without the undefined-behaviour checker, the way the shipped
 * library is built: an overflow in the size product would let the optimiser
 * drop the refusal of a negative length, and only a build like this shows it. */
#include "prism/detector_image_format.h"

int prism_length_accepted_o3(int format, int width, int height, int length) {
    const long long least = DetectorImageLeastBytes(format, width, height);
    return !(least < 0 || length < least);
}
