#include "chiptoot/music.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "chiptoot/loudness.h"
#include "chiptoot/nes/expansion.h"
#include "chiptoot/nes/machine.h"
#include "chiptoot/nes/mmc5.h"
#include "chiptoot/nes/vrc7.h"

std::string music_warning;
MusicUse music_use = MusicUse::play;
bool music_levelled = true;

namespace {

using Machine = std::unique_ptr<NesMachine, void (*)(NesMachine *)>;

Machine machine{nullptr, nullptr};
unsigned muted = 0;
OutputFilter filter = NesOptions{}.filter;
long position = 0;
OutputStage stage;
std::vector<float> mono;

// The mixer's unit to 16-bit samples: a lone pulse at full volume comes out as a square of
// RMS 5120, as loud as libgme has always played it here. The 2A03's whole span (1.0) is then
// 2.15 times full scale, which its music does not near: through the mixer's curve even every
// channel at full at once (channels.nsf) swings about 0.47, where 16 bits end.
constexpr double unit_gain = 70400, full_scale = 32767;
// Beside an expansion chip the 2A03 steps down to leave room for a loud passage of the chip: its
// span, less for the VRC7. Its six FM voices could in theory swing 3.5 all in phase, but music
// holds two or three near full level at most, and those swing about zero, not from one end of
// the span to the other: the VRC7 is budgeted as two voices' full amplitude (a sixth of its span).
// The MMC5 is budgeted as its two pulses: few tunes play its PCM DAC, and never at full beside
// them. The others' spans are what their music does reach (a few voices at full volume). What
// sums higher, or overshoots at a band-limited edge, is caught by the limiter below.
// Levelling starts from this gain and measures the track through it.
float output_gain(unsigned chips)
{
    double span = expansion_peak(chips);
    if (chips & chip_vrc7)
        span -= vrc7_peak() * 5 / 6;
    if (chips & chip_mmc5)
        span -= mmc5_pcm_peak();
    return static_cast<float>(1 / (1 / unit_gain + span / full_scale));
}

// Levelling: every track at one integrated loudness, with its true peak at most a decibel
// below full scale (BS.1770-4 figures of the stereo output). -16 LUFS is about where 2A03 music
// already played at the fixed gain (-13 to -16 LUFS, peaks up to +0.3 dBTP), so that the peak
// ceiling rarely has the last word; quieter expansion music is brought up to it.
constexpr double target_lufs = -16, peak_ceiling_dbtp = -1;
// The stretch measured: the opening of the track, long enough to reach past an intro into the
// body of the music. Rendering it takes 10-20 ms for a 2A03 tune and up to 150 ms for the
// heaviest chips, which a render waits for. Playback waits for it too, so that a track plays
// at the gain its render has and a quiet first second does not set it: but no longer than
// playing_wait, after which a costly tune (code that storms the chips or the banks) is
// measured by what is ready then, at least playing_least (its first second).
constexpr long measured_frames = 30 * sample_rate, playing_least = sample_rate;
constexpr auto playing_wait = std::chrono::milliseconds(200);

// Samples in a mapping of their own, in huge pages where the kernel gives them to those who ask
// (the opening's 5.8 MB would otherwise cost some 1,400 page faults, each zeroing 4 kB). Pages
// are only given as they are touched: playback, which uses the first seconds, takes no more.
struct Unmap {
    std::size_t bytes;
    void operator()(float *p) const { munmap(p, bytes); }
};
using MappedSamples = std::unique_ptr<float[], Unmap>;

MappedSamples map_samples(long count)
{
    // x86-64's huge page; where the kernel's is larger or it has none, the hint falls back to
    // ordinary pages and the alignment costs nothing.
    constexpr std::size_t huge = std::size_t{2} << 20;
    std::size_t bytes = (static_cast<std::size_t>(count) * sizeof(float) + huge - 1) / huge * huge;
    // Mapped one huge page longer, then trimmed to a stretch that starts on one.
    void *p =
        mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t aligned = (start + huge - 1) & ~(huge - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    if (std::size_t after = start + huge - aligned)
        munmap(reinterpret_cast<void *>(aligned + bytes), after);
    madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);
    return MappedSamples(reinterpret_cast<float *>(aligned), Unmap{bytes});
}

// The last opening's mapping, kept for the next track's (-W, levels of every track, the next
// track played): given back to the kernel to take when it needs the memory, which it then zeroes
// again, and otherwise used again as it is, without a fault or a page zeroed.
MappedSamples spare{nullptr, Unmap{0}};

void keep_spare(MappedSamples samples)
{
    if (!samples)
        return;
    madvise(samples.get(), samples.get_deleter().bytes, MADV_FREE);
    spare = std::move(samples);
}

// The track's opening, rendered at once by a thread of its own from music_open on. A render
// or playback with every channel on takes its first samples from here and then goes on with the
// same machine. A channel switched while playback is within the opening needs a machine at that
// moment, at once: the opening's machine as it was every few seconds is kept for that.
struct Snapshot {
    long at;
    Machine machine;
};
struct Opening {
    Machine machine{nullptr, nullptr};
    MappedSamples samples{nullptr, Unmap{0}};
    long frames = 0;
    long stop_at = -1; // frames rendered when the tune's code was seen to stop
    std::string stop_reason;
    Loudness loudness;
    std::vector<Snapshot> snapshots;
};
Opening opening;

// Every 2 s, so that a switch runs a machine on by at most that much music (about 1 ms of a
// 2A03 tune, 6 ms of the heaviest chips), unless the copies would then hold more than a few
// MB (a tune of much banked ROM): they are then further apart.
constexpr long snapshot_frames = 2 * sample_rate;
constexpr std::size_t snapshots_bytes = 8 << 20;

void close_opening()
{
    keep_spare(std::move(opening.samples));
    opening = Opening{};
}
// What the measurement starts from, until it is started.
struct Pending {
    NesTune tune;
    int song;
    NesOptions options;
};
std::optional<Pending> pending;
// How far the opening is rendered, for playback's measurement of a part of it: its first
// playing_least frames, and the whole. Each is told once: the thread that waits for the whole
// wakes at every telling.
std::mutex progress;
std::condition_variable progressed;
bool least_ready = false, rendered = false;
// Declared after what it fills, so that at the process's exit it is stopped and joined first.
std::jthread measuring;
bool measured = false, adopting = false;
float chip_gain = 0;
MusicLevel level{-HUGE_VAL, -HUGE_VAL, 0};

void measure_opening(std::stop_token stop, NesTune tune, int song, NesOptions o, bool snapshots)
{
    Opening &p = opening;
    p.machine = nes_start(tune, song, o);
    constexpr long chunk = 1024;
    long every = snapshot_frames;
    if (snapshots) {
        std::size_t bytes = nes_footprint(*p.machine) * (measured_frames / snapshot_frames);
        every *= static_cast<long>((bytes + snapshots_bytes - 1) / snapshots_bytes);
    }
    long done = 0, next_snapshot = snapshots ? every : measured_frames;
    bool told_least = false;
    while (done < measured_frames && !stop.stop_requested()) {
        long n = std::min({chunk, measured_frames - done, next_snapshot - done});
        nes_render(*p.machine, p.samples.get() + done, n);
        done += n;
        if (done == next_snapshot && done < measured_frames) {
            p.snapshots.push_back({done, nes_copy(*p.machine)});
            next_snapshot += every;
        }
        if (!nes_stop_reason(*p.machine).empty()) {
            p.stop_at = done;
            p.stop_reason = nes_stop_reason(*p.machine);
            break;
        }
        if (done >= playing_least && !told_least) {
            std::lock_guard lock(progress);
            least_ready = told_least = true;
            progressed.notify_one();
        }
    }
    {
        std::lock_guard lock(progress);
        rendered = true;
        progressed.notify_one();
    }
    p.frames = done;
    p.loudness = measure_loudness(p.samples.get(), done, static_cast<double>(sample_rate));
}

// Waits for the measurement, if one runs, and sets the track's gain from it.
void settle()
{
    if (measured)
        return;
    music_measure();
    measured = true;
    if (!measuring.joinable())
        return;
    if (music_use == MusicUse::play) {
        std::unique_lock lock(progress);
        progressed.wait_for(lock, playing_wait, [] { return rendered; });
        progressed.wait(lock, [] { return rendered || least_ready; });
        lock.unlock();
        measuring.request_stop();
    }
    measuring.join();
    double at_chip_gain = 20 * std::log10(static_cast<double>(chip_gain) / 32768);
    level.lufs = opening.loudness.lufs + at_chip_gain;
    level.true_peak = opening.loudness.true_peak + at_chip_gain;
    // Silence (nothing above the gate) keeps the chips' gain.
    if (std::isfinite(level.lufs))
        level.gain_db = std::min(target_lufs - level.lufs, peak_ceiling_dbtp - level.true_peak);
    stage.gain = static_cast<float>(double(chip_gain) * std::pow(10.0, level.gain_db / 20));
    // Playback with every channel on plays the opening as measured; it keeps its own machine,
    // at the start, for a channel switched before the first snapshot.
    if (music_use == MusicUse::play && muted == 0 && opening.frames > 0)
        adopting = true;
    if (adopting)
        nes_set_muted(*opening.machine, muted);
    else
        close_opening(); // measured: playback needs none of it
}

// A channel is switched while playback plays the opening: from here on playback's machine makes
// the sound, brought to the position as the opening's was there (from the last snapshot before
// it, or from the start), with no sound kept on the way.
void leave_opening()
{
    Machine m{nullptr, nullptr};
    long at = 0;
    for (Snapshot &s : opening.snapshots)
        if (s.at <= position) {
            m = std::move(s.machine);
            at = s.at;
        }
    if (!m)
        m = std::move(machine);
    static std::vector<float> scratch(16384);
    for (long n; (n = std::min(position - at, static_cast<long>(scratch.size()))) > 0; at += n)
        nes_render(*m, scratch.data(), n);
    machine = std::move(m);
    adopting = false;
    close_opening();
}

// Mono samples of the track from the current position on: read where they are in the measured
// opening while a render is still within it, then from the machine into the buffer mono. The
// opening's samples are freed by the caller once it has used them.
const float *render_mono(long frames)
{
    long from_opening = 0;
    const float *in = nullptr;
    if (adopting) {
        long have = opening.frames;
        from_opening = std::clamp(have - position, 0L, frames);
        in = opening.samples.get() + position;
        if (opening.stop_at >= 0 && position + frames >= opening.stop_at && music_warning.empty())
            music_warning = opening.stop_reason;
        if (position + frames >= have) {
            machine = std::move(opening.machine);
            adopting = false;
        }
        if (from_opening == frames)
            return in;
    }
    mono.resize(static_cast<size_t>(frames));
    if (from_opening > 0)
        std::copy_n(in, from_opening, mono.data());
    nes_render(*machine, mono.data() + from_opening, frames - from_opening);
    if (music_warning.empty() && !nes_stop_reason(*machine).empty())
        music_warning = nes_stop_reason(*machine);
    return mono.data();
}

// The peak limiter: transparent while the output stays within `ceiling`; a sample that would
// exceed it drops the gain at once to just fit, which then recovers exponentially (time constant
// 200 ms). It runs sample by sample from the track's start, so it does not depend on how the
// output is cut into blocks. Once the recovery has come within a float's resolution of 1 it is
// taken as done: from there the output is what it would be to well under 1 LSB, and the stage
// takes its fast path again.
constexpr double ceiling = 32766, recovery_seconds = 0.2;
const double recover = std::exp(-1 / (recovery_seconds * static_cast<double>(sample_rate)));
constexpr double idle_within = 0x1p-24;

// Gain of the fade at a position; 1 before it.
inline double fade_gain(const PlayPlan &plan, long at)
{
    if (plan.fade_start < 0 || at < plan.fade_start)
        return 1.0;
    if (at >= plan.total)
        return 0.0;
    return static_cast<double>(plan.total - at) / static_cast<double>(plan.total - plan.fade_start);
}

// Rounded to nearest: clamped (the limiter keeps within), then offset so that the conversion
// truncates upwards.
inline short to_sample(double v)
{
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<short>(static_cast<int>(v + 32768.5) - 32768);
}

// The limiter idle and no fade: one multiplication and the rounding per sample, in runs of a
// fixed length made of vector steps. Each run is first looked over in
// float against a bound a little below the ceiling; only a run that comes near it is checked
// exactly, sample by sample. Returns where a sample the limiter must catch stops the stretch,
// or n.
constexpr long run = 64;

// The same arithmetic as to_sample's, four lanes at once, element by element. Also built for
// AVX, whose registers take four samples' products in double at once.
using Float4 = float __attribute__((vector_size(4 * sizeof(float))));
using Double4 = double __attribute__((vector_size(4 * sizeof(double))));
using Int4 = int __attribute__((vector_size(4 * sizeof(int))));
using Word4 = unsigned __attribute__((vector_size(4 * sizeof(unsigned))));

__attribute__((target_clones("avx", "default"))) long idle_stretch(double g, const float *in,
                                                                   long n, short *out)
{
    const float near = static_cast<float>(ceiling / g * (1 - 1e-6));
    long i = 0;
    while (i < n) {
        long m = std::min(run, n - i);
        int close = 0;
        if (m == run)
            for (long k = 0; k < run; ++k)
                close |= std::abs(in[i + k]) > near;
        if (m == run && !close) {
            // Within the ceiling: no clamp needed. Four samples at a time; each frame is its
            // sample twice, put together as one 32-bit word (alike in either byte order).
            for (long k = 0; k < run; k += 4) {
                Float4 x;
                std::memcpy(&x, in + i + k, sizeof x);
                Double4 v = __builtin_convertvector(x, Double4) * g + 32768.5;
                Int4 sample = __builtin_convertvector(v, Int4) - 32768;
                Word4 half = __builtin_convertvector(sample, Word4) & 0xFFFF;
                Word4 frames = half | half << 16;
                std::memcpy(out + 2 * (i + k), &frames, sizeof frames);
            }
        } else {
            for (long k = i; k < i + m; ++k) {
                double v = static_cast<double>(in[k]) * g;
                if (std::abs(v) > ceiling)
                    return k;
                out[2 * k] = out[2 * k + 1] = to_sample(v);
            }
        }
        i += m;
    }
    return n;
}

} // namespace

void music_set_filter(OutputFilter f) { filter = f; }
void output_stage(OutputStage &st, const float *in, long frames, long at, const PlayPlan &plan,
                  short *out)
{
    const double g = static_cast<double>(st.gain);
    // Where in this block the fade begins, if it does.
    long faded_from = frames;
    if (plan.fade_start >= 0)
        faded_from = std::clamp(plan.fade_start - at, 0L, frames);
    long i = 0;
    while (i < frames) {
        if (st.limit == 1 && i < faded_from) {
            i += idle_stretch(g, in + i, faded_from - i, out + 2 * i);
            if (i == faded_from)
                continue;
        }
        double v = static_cast<double>(in[i]) * g;
        st.limit = 1 - (1 - st.limit) * recover;
        if (std::abs(v) * st.limit > ceiling)
            st.limit = ceiling / std::abs(v);
        v *= st.limit;
        if (1 - st.limit < idle_within)
            st.limit = 1;
        if (i >= faded_from)
            v *= fade_gain(plan, at + i);
        out[2 * i] = out[2 * i + 1] = to_sample(v);
        ++i;
    }
}

std::optional<std::string> music_open(const NsfFile &file, int track, double speed)
{
    music_close();
    music_warning.clear();
    std::optional<NesTune> tune = nes_tune_from_nsf(file.image.data(), file.image.size());
    if (!tune)
        return std::string("no NSF header");
    NesOptions o;
    o.sample_rate = static_cast<int>(sample_rate);
    o.speed = speed;
    o.filter = filter;
    int song = file.tracks.at(static_cast<std::size_t>(track)).song;
    chip_gain = output_gain(tune->chips);
    stage = {chip_gain, 1};
    level = {-HUGE_VAL, -HUGE_VAL, 0};
    position = 0;
    bool measure = music_levelled && music_use != MusicUse::probe;
    // The level is the whole track's: measured with every channel on. Playback's channels may
    // still change before it starts: it takes the opening once it is measured.
    adopting = measure && music_use == MusicUse::render && muted == 0;
    measured = !measure;
    if (!adopting) {
        machine = nes_start(*tune, song, o);
        nes_set_muted(*machine, muted);
    }
    // Started by music_measure, or at the first sound.
    if (measure)
        pending.emplace(Pending{std::move(*tune), song, o});
    return std::nullopt;
}

void music_measure()
{
    if (!pending)
        return;
    least_ready = rendered = false;
    opening.samples = spare ? std::move(spare) : map_samples(measured_frames);
    measuring = std::jthread(measure_opening, std::move(pending->tune), pending->song,
                             pending->options, music_use == MusicUse::play);
    pending.reset();
}

void music_close()
{
    pending.reset();
    if (measuring.joinable()) {
        measuring.request_stop();
        measuring.join();
    }
    close_opening();
    adopting = false;
    measured = true;
    machine.reset();
    position = 0;
}

void music_set_muted(unsigned channels)
{
    channels &= 0x3F;
    if (channels != muted && adopting && music_use == MusicUse::play)
        leave_opening();
    muted = channels;
    if (machine)
        nes_set_muted(*machine, muted);
}

void music_toggle(int channel)
{
    if (channel >= 1 && channel <= 6)
        music_set_muted(muted ^ 1u << (channel - 1));
}

void music_render(short *out, long frames, const PlayPlan &plan)
{
    settle();
    if (!machine && !adopting) {
        std::fill(out, out + 2 * frames, short{0});
        position += frames;
        return;
    }
    output_stage(stage, render_mono(frames), frames, position, plan, out);
    if (!adopting && opening.samples)
        close_opening(); // the render has gone past the opening
    position += frames;
}

long music_position() { return position; }

void music_skip(long frames, const PlayPlan &plan)
{
    // The emulator cannot run without synthesis and then sound on from the same state, so the
    // sound is made and dropped, through music_render itself: every state of the output stage is
    // then where a render from the start leaves it.
    static std::vector<short> scratch(2 * 16384);
    while (frames > 0) {
        long n = std::min(frames, static_cast<long>(scratch.size() / 2));
        music_render(scratch.data(), n, plan);
        frames -= n;
    }
}

MusicLevel music_level()
{
    settle();
    return level;
}

double music_output_rate() { return static_cast<double>(sample_rate); }

double music_play_rate(const NsfFile &file, double speed)
{
    std::optional<NesTune> tune = nes_tune_from_nsf(file.image.data(), file.image.size());
    if (!tune)
        return 0;
    return nes_cpu_clock(tune->region) * speed / nes_play_period(*tune);
}
