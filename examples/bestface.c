/* bestface: a liveness check through the engine facade, the way an
 * application uses the installed SDK. It makes an engine for the 3D camera,
 * opens the first such camera, starts its video, runs one liveness
 * detection, and saves the best face of a live person as a JPEG file.
 *
 *   bestface [FILE [TIMEOUT_MS]]      (defaults: best_face.jpg, 15000)
 *
 * Exit status: 0 live, face saved; 3 the check ended without a live face;
 * 1 an engine call failed.
 *
 * Build against an install (prefix /usr/local or any other):
 *   cc bestface.c $(pkg-config --cflags --libs varnoq-veneer) -lpthread -o bestface
 * or with CMake: find_package(Varnoq) and Varnoq::Veneer (CMakeLists.txt here).
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "veneer/veneer.h"
#include "veneer/veneer_codes.h"

/* The verdict, handed from the engine's event thread to main. */
struct Verdict {
    pthread_mutex_t lock;
    pthread_cond_t arrived;
    int done;
    int resultClass; /* VENEER_RESULT_PASSED, _TIMEOUT or _OTHER */
    int code;
};

/* Runs on the engine's thread with the camera's event lock held: it only
 * records the first verdict. Closing the camera from here is not allowed. */
static void OnEvent(int detectKind, int resultClass, int code, VigilEventInfo* info, void* user) {
    struct Verdict* v = (struct Verdict*)user;
    (void)detectKind;
    (void)info;
    pthread_mutex_lock(&v->lock);
    if (!v->done) {
        v->done = 1;
        v->resultClass = resultClass;
        v->code = code;
        pthread_cond_signal(&v->arrived);
    }
    pthread_mutex_unlock(&v->lock);
}

/* Waits for the verdict; 0 when none came within waitMs. */
static int WaitVerdict(struct Verdict* v, int waitMs) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += waitMs / 1000;
    until.tv_nsec += (long)(waitMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&v->lock);
    int rc = 0;
    while (!v->done && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&v->arrived, &v->lock, &until);
    int done = v->done;
    pthread_mutex_unlock(&v->lock);
    return done;
}

/* The best face of the detection as a JPEG file; 0 on success. */
static int SaveBestFace(EngineContext* ctx, const char* path) {
    int size = 1 << 20;
    char* image = (char*)malloc((size_t)size);
    VigilFaceRect face = {0, 0, 0, 0};
    int length = 0;
    if (!image) return -1;
    int rc = Veneer_GetDetectedImage(ctx, 0, 0, VIGIL_FACE_CROP, VIGIL_IMG_JPEG, image, size,
                                     &face, &length);
    if (rc == VIGIL_ERR_BUFFER_SMALL && length > size) {
        /* The engine says how much it needs. */
        char* bigger = (char*)realloc(image, (size_t)length);
        if (!bigger) {
            free(image);
            return -1;
        }
        image = bigger;
        size = length;
        rc = Veneer_GetDetectedImage(ctx, 0, 0, VIGIL_FACE_CROP, VIGIL_IMG_JPEG, image, size,
                                     &face, &length);
    }
    if (rc != 0) {
        fprintf(stderr, "bestface: Veneer_GetDetectedImage failed: %d (%s)\n", rc,
                veneer_code_text(rc));
        free(image);
        return rc;
    }
    FILE* f = fopen(path, "wb");
    int written = f && fwrite(image, 1, (size_t)length, f) == (size_t)length;
    if (f && fclose(f) != 0) written = 0;
    free(image);
    if (!written) {
        fprintf(stderr, "bestface: cannot write %s\n", path);
        return -1;
    }
    printf("best face: %s (%d bytes; face at %d,%d, %dx%d)\n", path, length, face.x, face.y,
           face.width, face.height);
    return 0;
}

/* Open, start the video, detect, save; the caller releases the engine. */
static int Check(EngineContext* ctx, struct Verdict* verdict, const char* path, int timeoutMs) {
    int rc = Veneer_SetEventCallback(ctx, OnEvent, verdict);
    if (rc == 0) rc = Veneer_OpenCamera(ctx, 1);
    if (rc != 0) {
        fprintf(stderr, "bestface: opening the camera failed: %d (%s)\n", rc, veneer_code_text(rc));
        return 1;
    }
    /* MJPG (2) at 640x480: what the 3D camera delivers. */
    rc = Veneer_SetCameraFormat(ctx, 2, 640, 480, 0);
    if (rc == 0) rc = Veneer_StartCamera(ctx, 0);
    if (rc != 0) {
        fprintf(stderr, "bestface: starting the video failed: %d (%s)\n", rc, veneer_code_text(rc));
        Veneer_CloseCamera(ctx);
        return 1;
    }
    int status = 1;
    rc = Veneer_StartDetect(ctx, VENEER_DETECT_LIVENESS, timeoutMs);
    if (rc != 0) {
        fprintf(stderr, "bestface: Veneer_StartDetect failed: %d (%s)\n", rc, veneer_code_text(rc));
    } else {
        printf("look at the camera (up to %d ms)...\n", timeoutMs);
        fflush(stdout);
        /* The engine reports its own time-out; the margin covers a slow start. */
        if (!WaitVerdict(verdict, timeoutMs + 10000)) {
            fprintf(stderr, "bestface: no verdict came\n");
        } else if (verdict->resultClass == VENEER_RESULT_PASSED) {
            printf("verdict: live\n");
            status = SaveBestFace(ctx, path) == 0 ? 0 : 1;
        } else {
            printf("verdict: not live (%s, code %d: %s)\n",
                   verdict->resultClass == VENEER_RESULT_TIMEOUT ? "time-out" : "event",
                   verdict->code, veneer_code_text(verdict->code));
            status = 3;
        }
        Veneer_StopDetect(ctx);
    }
    Veneer_StopCamera(ctx);
    Veneer_CloseCamera(ctx);
    return status;
}

/* An hour: longer than anyone waits in front of a camera. */
enum { kMaxTimeoutMs = 3600 * 1000 };

/* Whether the whole of text is a time-out in milliseconds, from 1 to
   kMaxTimeoutMs: "abc", "1.5", "15s" and a number past what a long holds are
   none. */
static int ReadTimeout(const char* text, int* ms) {
    if (text[0] < '0' || text[0] > '9') return 0;
    char* end = NULL;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno == ERANGE || *end != '\0' || v < 1 || v > kMaxTimeoutMs) return 0;
    *ms = (int)v;
    return 1;
}

static const char kUsage[] =
    "usage: bestface [FILE [TIMEOUT_MS]]   (defaults: best_face.jpg, 15000)\n"
    "  Opens the 3D camera through the facade, runs one liveness detection and\n"
    "  saves the best face as a JPEG file.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    /* The program takes no options: a word such as --out is a mistake, not
       the name of the file to write. */
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "bestface: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (argc > 3) {
        fputs(kUsage, stderr);
        return 2;
    }
    const char* path = argc > 1 ? argv[1] : "best_face.jpg";
    int timeoutMs = 15000;
    if (argc > 2 && !ReadTimeout(argv[2], &timeoutMs)) {
        fprintf(stderr, "bestface: TIMEOUT_MS %s: not a whole number from 1 to %d\n", argv[2],
                kMaxTimeoutMs);
        return 2;
    }
    printf("engine version: %s\n", Veneer_GetVersion());

    struct Verdict verdict = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0};
    EngineContext* ctx = NULL;
    int rc = Veneer_Init(LDCAM_TYPE_3D, 0, &ctx);
    if (rc != 0) {
        fprintf(stderr, "bestface: Veneer_Init failed: %d (%s)\n", rc, veneer_code_text(rc));
        return 1;
    }
    int status = Check(ctx, &verdict, path, timeoutMs);
    /* After the release no event can come any more. */
    Veneer_UnInit(ctx);
    return status;
}
