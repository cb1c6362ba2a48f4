// A sound card for tests, as an ALSA plugin: 16-bit stereo at 48 kHz taken at a card's pace,
// its position moving a period at a time as a card's interrupt moves it, and a descriptor that
// wakes a poll at each period, so that a player waits for room as it does on a real card. What
// the card has played is appended to the file of its "file" setting as it plays. "period", if
// given, is the only period size (in frames) the card takes, and "buffer" its largest buffer.
// "report", if given, is a file where each preparation of the card appends a line
// "period FRAMES buffer FRAMES": what the player asked of it.
//   pcm_type.clocked { lib "PATH/libasound_module_pcm_clocked.so" }
//   pcm.!default { type clocked file "OUT.raw" [period FRAMES] [buffer FRAMES] [report "R"] }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned rate = 48000, frame_bytes = 4;

struct Card {
    snd_pcm_ioplug_t io{};
    int timer = -1, out = -1, report = -1;
    std::vector<char> ring;                    // the card's buffer, as the player fills it
    snd_pcm_uframes_t played = 0, written = 0; // frames since the start, and of those in the file
    struct timespec started {};
    bool paused = false;
    snd_pcm_uframes_t held = 0; // played when the pause began
};

double since(const struct timespec &t)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - t.tv_sec) +
           static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

void arm(Card &c, bool on)
{
    long ns = static_cast<long>(c.io.period_size * 1000000000ull / rate);
    struct itimerspec t {};
    if (on)
        t.it_value = t.it_interval = {ns / 1000000000, ns % 1000000000};
    timerfd_settime(c.timer, 0, &t, nullptr);
}

// Moves the card on to now, whole periods at a time, and writes what it played.
void advance(Card &c)
{
    if (c.io.state != SND_PCM_STATE_RUNNING && c.io.state != SND_PCM_STATE_DRAINING)
        return;
    if (c.paused)
        return;
    auto periods = static_cast<snd_pcm_uframes_t>(since(c.started) * rate / c.io.period_size);
    snd_pcm_uframes_t now = c.held + periods * c.io.period_size;
    // The card never plays what it was not given: short of it, it has run dry.
    c.played = std::min(now, static_cast<snd_pcm_uframes_t>(c.io.appl_ptr));
    while (c.written < c.played) {
        snd_pcm_uframes_t at = c.written % c.io.buffer_size;
        snd_pcm_uframes_t n = std::min(c.played - c.written, c.io.buffer_size - at);
        if (write(c.out, c.ring.data() + at * frame_bytes, n * frame_bytes) < 0)
            break;
        c.written += n;
    }
}

Card &card(snd_pcm_ioplug_t *io) { return *static_cast<Card *>(io->private_data); }

int on_start(snd_pcm_ioplug_t *io)
{
    Card &c = card(io);
    clock_gettime(CLOCK_MONOTONIC, &c.started);
    c.held = c.played;
    c.paused = false;
    arm(c, true);
    return 0;
}

int on_stop(snd_pcm_ioplug_t *io)
{
    arm(card(io), false);
    return 0;
}

snd_pcm_sframes_t on_pointer(snd_pcm_ioplug_t *io)
{
    Card &c = card(io);
    advance(c);
    if (io->state == SND_PCM_STATE_RUNNING &&
        c.played >= static_cast<snd_pcm_uframes_t>(io->appl_ptr))
        return -EPIPE; // ran dry: an underrun
    return static_cast<snd_pcm_sframes_t>(c.played % io->buffer_size);
}

snd_pcm_sframes_t on_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    Card &c = card(io);
    const char *from = static_cast<const char *>(areas[0].addr) + offset * frame_bytes;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        snd_pcm_uframes_t at = (static_cast<snd_pcm_uframes_t>(io->appl_ptr) + i) % io->buffer_size;
        std::memcpy(c.ring.data() + at * frame_bytes, from + i * frame_bytes, frame_bytes);
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

int on_prepare(snd_pcm_ioplug_t *io)
{
    Card &c = card(io);
    c.ring.assign(io->buffer_size * frame_bytes, 0);
    // A prepared card starts afresh: what it was given and did not play is dropped.
    c.played = c.written = static_cast<snd_pcm_uframes_t>(io->appl_ptr);
    arm(c, false);
    if (c.report != -1) {
        std::string line = "period " + std::to_string(io->period_size) + " buffer " +
                           std::to_string(io->buffer_size) + "\n";
        (void)!write(c.report, line.data(), line.size());
    }
    return 0;
}

int on_pause(snd_pcm_ioplug_t *io, int enable)
{
    Card &c = card(io);
    advance(c);
    c.paused = enable != 0;
    if (!enable) {
        clock_gettime(CLOCK_MONOTONIC, &c.started);
        c.held = c.played;
    }
    arm(c, !enable);
    return 0;
}

int on_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *fds, unsigned n, unsigned short *revents)
{
    Card &c = card(io);
    uint64_t ticks;
    if (n >= 1 && (fds[0].revents & POLLIN))
        (void)!read(c.timer, &ticks, sizeof ticks);
    advance(c);
    auto queued = static_cast<snd_pcm_uframes_t>(io->appl_ptr) - c.played;
    *revents = 0;
    if (io->state == SND_PCM_STATE_RUNNING && queued == 0)
        *revents = POLLERR;
    else if (io->buffer_size - queued >= io->period_size)
        *revents = POLLOUT;
    return 0;
}

int on_close(snd_pcm_ioplug_t *io)
{
    Card &c = card(io);
    close(c.timer);
    close(c.out);
    if (c.report != -1)
        close(c.report);
    std::unique_ptr<Card> gone(&c);
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = on_start;
    cb.stop = on_stop;
    cb.pointer = on_pointer;
    cb.transfer = on_transfer;
    cb.prepare = on_prepare;
    cb.pause = on_pause;
    cb.poll_revents = on_poll_revents;
    cb.close = on_close;
    return cb;
}();

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(clocked)
{
    (void)root;
    std::string file, report;
    long period = 0, buffer = 65536;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *n = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        const char *value;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(n, &value) == 0)
            file = value;
        if (std::strcmp(id, "report") == 0 && snd_config_get_string(n, &value) == 0)
            report = value;
        if (std::strcmp(id, "period") == 0)
            snd_config_get_integer(n, &period);
        if (std::strcmp(id, "buffer") == 0)
            snd_config_get_integer(n, &buffer);
    }
    if (file.empty() || stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    auto owned = std::make_unique<Card>();
    Card *c = owned.get();
    c->out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (!report.empty())
        c->report = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (c->out < 0 || c->timer < 0 || (!report.empty() && c->report < 0)) {
        int err = -errno;
        close(c->out);
        close(c->timer);
        close(c->report);
        return err;
    }
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "a clocked test card";
    c->io.callback = &callbacks;
    c->io.private_data = c;
    c->io.poll_fd = c->timer;
    c->io.poll_events = POLLIN;
    c->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        close(c->out);
        close(c->timer);
        close(c->report);
        return err;
    }
    // ALSA owns the card from here: on_close ends it.
    owned.release();
    unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED}, format[] = {SND_PCM_FORMAT_S16_LE};
    if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, rate, rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 16)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(
             &c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES,
             period > 0 ? static_cast<unsigned>(period) * frame_bytes : 256,
             period > 0 ? static_cast<unsigned>(period) * frame_bytes : 65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 512,
                                               static_cast<unsigned>(buffer) * frame_bytes)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(clocked)
}
