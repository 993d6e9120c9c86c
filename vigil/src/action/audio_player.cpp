/*
 * Plays voice prompt files on one worker thread per SoundFilePlayer. Play and Close only set
 * shared flags under m_lock and wake the worker. The worker takes the latest pending path, decodes
 * it with libsndfile in short chunks and writes them to a PcmSink made for each prompt, an ALSA
 * stream by default. Between chunks it checks m_cut and m_quit, so a new Play, Close or Stop ends
 * the prompt early; only a prompt played to its end counts in m_finished and fires the end
 * callback, which is read under m_cbLock. MP3PlayerImp owns at most one such player and forwards
 * calls to it.
 */
#include "audio_player.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <set>
#include <vector>

#include "vigil_log.h"
#include "vqfile/regular_file.h"

namespace vigil {
namespace action {
namespace {

// One line for each missing sound device per process, not one per prompt.
std::mutex g_noDeviceLock;
std::set<std::string> g_noDeviceLogged;

// insert's second is true only on a device's first failure, so later prompts on the same missing
// device log nothing.
bool FirstMissing(const std::string& device) {
    std::lock_guard<std::mutex> lock(g_noDeviceLock);
    return g_noDeviceLogged.insert(device).second;
}

class AlsaSink : public PcmSink {
public:
    explicit AlsaSink(std::string device) : m_device(std::move(device)) {}
    ~AlsaSink() override {
        if (m_pcm != nullptr) snd_pcm_close(m_pcm);
    }

    bool Open(int sampleRate, int channels) override {
        // Opened in blocking mode (0), so writei waits for room in the device buffer and paces the
        // worker to real time.
        if (snd_pcm_open(&m_pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            m_pcm = nullptr;
            if (FirstMissing(m_device)) {
                VLOG_WARN("audio: no sound device \"%s\", prompts are silent\n",
                          VigilLogText(m_device).c_str());
            }
            return false;
        }
        // 16-bit little-endian interleaved matches the shorts PlayFile reads; the 1 lets ALSA
        // resample, and 200000 µs is the latency asked for.
        if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(sampleRate), 1,
                               200000) < 0) {
            VLOG_ERR("audio: the device refused %d Hz, %d channels\n", sampleRate, channels);
            return false;
        }
        return true;
    }

    bool Write(const short* frames, long count) override {
        snd_pcm_sframes_t w = snd_pcm_writei(m_pcm, frames, static_cast<snd_pcm_uframes_t>(count));
        // recover tries to restart the stream after an underrun or suspend; when it succeeds, w
        // becomes 0, the chunk is not written again, and the prompt goes on.
        if (w < 0) w = snd_pcm_recover(m_pcm, static_cast<int>(w), 1);
        return w >= 0;
    }

    void Close(bool drain) override {
        if (m_pcm == nullptr) return;
        // Drain plays out the queued samples after a full prompt; drop discards them so a cut goes
        // silent at once.
        if (drain) snd_pcm_drain(m_pcm); else snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

private:
    const std::string m_device;
    snd_pcm_t* m_pcm = nullptr;
};

}  // namespace

std::unique_ptr<PcmSink> MakeAlsaSink(const std::string& device) {
    return std::make_unique<AlsaSink>(device);
}

SoundFilePlayer::SoundFilePlayer(std::string device, PcmSinkMaker sinkMaker)
    : m_device(std::move(device)), m_sinkMaker(sinkMaker ? std::move(sinkMaker) : MakeAlsaSink) {
    // The worker starts here and runs until Stop; m_thread is declared last, so every member it
    // reads is already initialised.
    m_thread = std::thread(&SoundFilePlayer::Worker, this);
}

SoundFilePlayer::~SoundFilePlayer() { Stop(); }

int SoundFilePlayer::Init(void* userData) {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_userData = userData;
    return 0;
}

int SoundFilePlayer::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hasPending = false;
    // Only a prompt in progress is cut; a pending path not yet taken is dropped above and never
    // heard.
    if (m_playing) m_cut = true;
    return 0;
}

int SoundFilePlayer::Play(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_quit) return -1;
        // A newer path overwrites one the worker has not taken yet, so of several quick Plays only
        // the latest is heard.
        m_pending = path;
        m_hasPending = true;
        if (m_playing) m_cut = true;
    }
    m_cond.notify_all();
    return 0;
}

int SoundFilePlayer::Stop() {
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // From the end callback: the worker cannot join itself, and its
        // player must outlive the callback. Refused.
        VLOG_ERR("audio: Stop refused inside the end callback\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_quit ends both the wait in Worker and the chunk loop in PlayFile; any later Play
        // returns -1.
        m_quit = true;
        m_cut = true;
        m_hasPending = false;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return 0;
}

int SoundFilePlayer::Finished() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_finished;
}

void SoundFilePlayer::Worker() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Sleeps until there is a path or a quit; a quit wins over a pending path.
        m_cond.wait(lock, [this] { return m_quit || m_hasPending; });
        if (m_quit) return;
        const std::string path = m_pending;
        m_hasPending = false;
        // A cut meant for the previous prompt must not end this one.
        m_cut = false;
        m_playing = true;
        // Decoding runs unlocked so that Play, Close and Finished are not blocked for the length
        // of a prompt.
        lock.unlock();
        const bool done = PlayFile(path);
        AudioEndCallback cb = nullptr;
        void* user = nullptr;
        // A cut or failed prompt gets no callback.
        if (done) {
            std::lock_guard<std::mutex> cbLock(m_cbLock);
            cb = m_callback;
            user = m_userData;
        }
        lock.lock();
        m_playing = false;
        if (done) ++m_finished;
        if (cb) {
            // The callback runs unlocked, so it may call Play or Close without deadlocking; Stop
            // from here is refused.
            lock.unlock();
            cb(user, 1);
            lock.lock();
        }
    }
}

bool SoundFilePlayer::PlayFile(const std::string& path) {
    SF_INFO info{};
    const int fd = vqfile::OpenRegular(path.c_str());
    SNDFILE* sf = fd >= 0 ? sf_open_fd(fd, SFM_READ, &info, SF_TRUE) : nullptr;
    if (sf == nullptr) {
        VLOG_ERR("audio: cannot read %s: %s\n", VigilLogText(path).c_str(), sf_strerror(nullptr));
        return false;
    }
    // A file with no channels, more than 8 or no sample rate is refused before any device is
    // opened.
    if (info.channels <= 0 || info.channels > 8 || info.samplerate <= 0) {
        VLOG_ERR("audio: %s: %d Hz, %d channels cannot be played\n", VigilLogText(path).c_str(),
                 info.samplerate, info.channels);
        sf_close(sf);
        return false;
    }
    bool finished = false;
    std::unique_ptr<PcmSink> sink = m_sinkMaker(m_device);
    if (sink && sink->Open(info.samplerate, info.channels)) {
        // Short chunks, so a cut is heard within about 20 ms.
        const sf_count_t chunk = info.samplerate / 50 > 0 ? info.samplerate / 50 : 1;
        std::vector<short> buf(static_cast<size_t>(chunk * info.channels));
        finished = true;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Checked before each chunk, under m_lock, since Play, Close and Stop set these
                // flags from other threads.
                if (m_cut || m_quit) {
                    finished = false;
                    break;
                }
            }
            const sf_count_t got = sf_readf_short(sf, buf.data(), chunk);
            // End of file ends the loop with finished still true.
            if (got <= 0) break;
            if (!sink->Write(buf.data(), static_cast<long>(got))) {
                finished = false;
                break;
            }
        }
        // Drains only a prompt that played in full.
        sink->Close(finished);
    }
    sf_close(sf);
    return finished;
}

MP3PlayerImp::~MP3PlayerImp() { Stop(); }

void MP3PlayerImp::SetDevice(const std::string& device) {
    // The same device keeps the current player.
    if (device == m_device) return;
    m_device = device;
    // The next SetPlayerType makes a player on the new device.
    if (m_player) m_player->Stop();
    m_player.reset();
    // The type goes back to none until SetPlayerType builds a player on the new device.
    m_type = -1;
}

void MP3PlayerImp::SetPlayerType(int type) {
    // The player is kept only when the type matches and one exists.
    if (type == m_type && m_player) return;
    if (m_player) m_player->Stop();
    m_player.reset();
    if (type == 0) {
        m_player = std::make_unique<MP3Player>(m_device);
    } else if (type == 1) {
        m_player = std::make_unique<WavPlayer>(m_device);
    }
    // A type other than 0 or 1 is stored with no player, and the forwarders below then return 0
    // and do nothing.
    m_type = type;
}

void MP3PlayerImp::Adopt(int type, std::unique_ptr<IAudioPlayer> player) {
    // The old player's worker is joined before the move destroys that player.
    if (m_player) m_player->Stop();
    m_player = std::move(player);
    m_type = type;
}

// Each forwarder returns 0 when there is no player.
int MP3PlayerImp::Init(void* userData) { return m_player ? m_player->Init(userData) : 0; }
int MP3PlayerImp::Close() { return m_player ? m_player->Close() : 0; }
int MP3PlayerImp::Play(const std::string& path) { return m_player ? m_player->Play(path) : 0; }
int MP3PlayerImp::Stop() { return m_player ? m_player->Stop() : 0; }
void MP3PlayerImp::SetCallback(AudioEndCallback cb) {
    if (m_player) m_player->SetCallback(cb);
}

}  // namespace action
}  // namespace vigil
