#include "chiptoot/sound.h"

#include <alsa/asoundlib.h>

#include "chiptoot/plan.h"

namespace {

snd_pcm_t *pcm = nullptr;
bool can_pause = false;        // the device keeps its queue through snd_pcm_pause
bool paused_on_device = false; // the last sound_pause was the device's own
snd_pcm_uframes_t buffer_frames = 0;

// The device's set-up: hardware parameters of the format and the pace's periods, and playback
// starting once the buffer is full.
int set_up(snd_pcm_t *p, SoundPace pace)
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    int err, dir = 0;
    unsigned rate = sample_rate, period = pace.period_us, buffer = pace.buffer_us;
    if ((err = snd_pcm_hw_params_any(p, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_resample(p, hw, 1)) < 0 ||
        (err = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(p, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(p, hw, 2)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(p, hw, rate, 0)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_time_near(p, hw, &buffer, &dir)) < 0 ||
        (err = snd_pcm_hw_params_set_period_time_near(p, hw, &period, &dir)) < 0 ||
        (err = snd_pcm_hw_params(p, hw)) < 0)
        return err;
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
    snd_pcm_hw_params_get_period_size(hw, &period_frames, &dir);
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(p, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(p, sw, buffer_frames)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(p, sw, period_frames)) < 0)
        return err;
    return snd_pcm_sw_params(p, sw);
}

void no_message(const char *, int, const char *, int, const char *, ...) {}

// The line a user sees when the device will not open: which device, and what can be done.
std::string open_failure(int err)
{
    return std::string("ALSA device \"default\": ") + snd_strerror(err) +
           " (make another card ALSA's \"default\" in ~/.asoundrc or /etc/asound.conf, or write "
           "the sound to a file with -w)";
}

void close_pcm()
{
    if (pcm)
        snd_pcm_close(pcm);
    pcm = nullptr;
}

} // namespace

void sound_quiet() { snd_lib_error_set_handler(no_message); }

std::optional<std::string> sound_open(SoundPace pace)
{
    // A retry reads the configuration anew: it may be what changed since the last try.
    static bool tried = false;
    if (tried)
        snd_config_update_free_global();
    tried = true;
    // Non-blocking open: a device held by another program fails at once instead of waiting.
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm = nullptr;
        return open_failure(err);
    }
    if ((err = snd_pcm_nonblock(pcm, 0)) < 0 || (err = set_up(pcm, pace)) < 0) {
        close_pcm();
        return open_failure(err);
    }
    snd_pcm_hw_params_t *params;
    snd_pcm_hw_params_alloca(&params);
    can_pause = snd_pcm_hw_params_current(pcm, params) == 0 && snd_pcm_hw_params_can_pause(params);
    return std::nullopt;
}

std::variant<long, std::string> sound_room(long want)
{
    bool started = false;
    for (int failures = 0;;) {
        // The position the device last reported: fresh after a poll, which is when this is asked.
        snd_pcm_sframes_t n = snd_pcm_avail_update(pcm);
        if (n >= 0) {
            // Prepared and nearly full, as a buffer that holds no whole number of chunks leaves
            // it. One smaller than a chunk is left to the write.
            if (n >= want || started || snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED ||
                static_cast<snd_pcm_uframes_t>(n) >= buffer_frames)
                return static_cast<long>(n);
            started = true;
            if ((n = snd_pcm_start(pcm)) == 0)
                continue;
        }
        int err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
        if (err < 0 || ++failures > 2) {
            std::string reason = snd_strerror(err < 0 ? err : static_cast<int>(n));
            close_pcm();
            return reason;
        }
    }
}

int sound_poll_fds(struct pollfd *fds, int space)
{
    int n = snd_pcm_poll_descriptors(pcm, fds, static_cast<unsigned>(space));
    return n < 0 ? 0 : n;
}

bool sound_poll_done(struct pollfd *fds, int n)
{
    // A plugin's descriptors mean what it says they mean, and some must hear what came.
    unsigned short events = 0;
    if (!pcm || n <= 0 ||
        snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(n), &events) < 0)
        return false;
    return (events & (POLLOUT | POLLERR)) != 0;
}

std::optional<std::string> sound_write(const short *samples, long frames)
{
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples, static_cast<snd_pcm_uframes_t>(frames));
        if (n < 0) {
            int err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            if (err < 0) {
                std::string reason = snd_strerror(err);
                close_pcm();
                return reason;
            }
            continue;
        }
        samples += 2 * n;
        frames -= n;
    }
    return std::nullopt;
}

void sound_finish()
{
    if (pcm)
        snd_pcm_drain(pcm);
    close_pcm();
}

bool sound_is_open() { return pcm != nullptr; }

void sound_pause()
{
    if (!pcm)
        return;
    // Only a running stream pauses; one not yet started, or run dry, plays out what it holds.
    paused_on_device =
        can_pause && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm, 1) == 0;
    if (!paused_on_device)
        snd_pcm_drain(pcm);
}

std::optional<std::string> sound_resume()
{
    if (!pcm)
        return std::nullopt;
    int err = 0;
    if (!paused_on_device || (err = snd_pcm_pause(pcm, 0)) < 0)
        // A drained stream starts afresh from the next write: nothing is left to burst out.
        err = snd_pcm_prepare(pcm);
    paused_on_device = false;
    if (err < 0) {
        std::string reason = snd_strerror(err);
        close_pcm();
        return reason;
    }
    return std::nullopt;
}
