#pragma once
// Voice prompt players. Both decode with libsndfile and play through ALSA
// on one worker thread per player, which the player joins when it stops:
// Play hands the worker a file and returns at once, a new Play or Close
// cuts the prompt that plays. Without a sound device the prompts are
// silent and the player says so once per device in the log.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vigil {
namespace action {

// Called on the worker with (user data, 1) when a prompt played to its end.
typedef void (*AudioEndCallback)(void* userData, int done);

class IAudioPlayer {
public:
    virtual ~IAudioPlayer() = default;
    virtual int Init(void* userData) = 0;
    // Cuts the prompt that plays (the player stays usable).
    virtual int Close() = 0;
    virtual int Play(const std::string& path) = 0;
    // Ends the worker for good.
    virtual int Stop() = 0;
    void SetCallback(AudioEndCallback cb) {
        std::lock_guard<std::mutex> lock(m_cbLock);
        m_callback = cb;
    }

protected:
    std::mutex m_cbLock;
    AudioEndCallback m_callback = nullptr;
    void* m_userData = nullptr;
};

// Where a player's samples go: the sound device, or a stand-in that takes
// them at its own pace.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    // False when there is no device or it refuses the format (logged).
    virtual bool Open(int sampleRate, int channels) = 0;
    // Interleaved 16-bit frames; false on a write error.
    virtual bool Write(const short* frames, long count) = 0;
    // Ends the stream: plays what is queued (drain) or drops it.
    virtual void Close(bool drain) = 0;
};
// Makes the sink of one prompt on a device.
typedef std::function<std::unique_ptr<PcmSink>(const std::string& device)> PcmSinkMaker;
// The ALSA playback stream on a device.
std::unique_ptr<PcmSink> MakeAlsaSink(const std::string& device);

// The shared worker of both players.
class SoundFilePlayer : public IAudioPlayer {
public:
    // Without a maker the samples go to ALSA.
    explicit SoundFilePlayer(std::string device, PcmSinkMaker sinkMaker = nullptr);
    ~SoundFilePlayer() override;
    int Init(void* userData) override;
    int Close() override;
    int Play(const std::string& path) override;
    int Stop() override;
    // Prompts that played to their end (for the tests).
    int Finished() const;

private:
    void Worker();
    // Plays one file; false when it was cut.
    bool PlayFile(const std::string& path);

    const std::string m_device;
    const PcmSinkMaker m_sinkMaker;
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::string m_pending;
    bool m_hasPending = false;
    bool m_cut = false;
    bool m_quit = false;
    bool m_playing = false;
    int m_finished = 0;
    std::thread m_thread;
};

class MP3Player : public SoundFilePlayer {
public:
    explicit MP3Player(std::string device, PcmSinkMaker sinkMaker = nullptr)
        : SoundFilePlayer(std::move(device), std::move(sinkMaker)) {}
};

class WavPlayer : public SoundFilePlayer {
public:
    explicit WavPlayer(std::string device, PcmSinkMaker sinkMaker = nullptr)
        : SoundFilePlayer(std::move(device), std::move(sinkMaker)) {}
};

// The camera's holder: the player type (-1 none, 0 mp3, 1 wav) and the one
// player of that type.
class MP3PlayerImp {
public:
    explicit MP3PlayerImp(std::string device = "default") : m_device(std::move(device)) {}
    ~MP3PlayerImp();
    void SetDevice(const std::string& device);
    void SetPlayerType(int type);
    int PlayerType() const { return m_type; }
    int Init(void* userData);
    int Close();
    int Play(const std::string& path);
    int Stop();
    void SetCallback(AudioEndCallback cb);
    IAudioPlayer* Player() const { return m_player.get(); }
    // Takes a player of the given type in place of the current one.
    void Adopt(int type, std::unique_ptr<IAudioPlayer> player);

private:
    std::string m_device;
    int m_type = -1;
    std::unique_ptr<IAudioPlayer> m_player;
};

}  // namespace action
}  // namespace vigil
