#include "chiptoot/playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sys/resource.h>
#include <unistd.h>

#include "chiptoot/control.h"
#include "chiptoot/music.h"
#include "chiptoot/names.h"
#include "chiptoot/seek.h"
#include "chiptoot/sound.h"

namespace {

// The sound is made a device period at a time: with keys, every 15 ms, which is how often they
// are looked for.
constexpr long chunk_frames(SoundPace pace)
{
    return static_cast<long>(pace.period_us) * sample_rate / 1000000;
}
// How often the status line is looked at: it goes out when its text has changed (each second
// of the time), and four times a second while paused, so that a reader sees the player alive.
constexpr long status_every = sample_rate / 4;
// A device whose descriptors stay quiet is still looked at now and then.
constexpr int room_wait_ms = 250;
constexpr int scan_nice = 10;

// The loop scan of a track in repetitions mode, in a thread of its own while the track already
// sounds: it runs hundreds of times faster than the music, so its plan (where the fade starts,
// which loop is playing) is known long before the first loop ends. The thread has its own
// machine; it only reads the file, which nothing changes while the track plays.
struct BesideScan {
    std::atomic<bool> cancel = false;
    std::future<LoopScan> result;
    const Input *in = nullptr;
    int index = 0;
    PlayRequest request;
    // Where the music waits for the scan should it still run: the earliest a fade can start,
    // after the asked repetitions of the shortest loop the finder takes. Only a sound device
    // far faster than real time gets there first.
    long wait_at = 0;
    BesideScan() = default;
    BesideScan(const BesideScan &) = delete;
    BesideScan &operator=(const BesideScan &) = delete;
    // A track left early need not wait for its whole scan: the future waits only for it to see
    // the flag.
    ~BesideScan() { cancel = true; }
};

// Starts the scan, once the first sound is on its way: the sound of "-a" comes as soon as that
// of "-l".
void start_scan(BesideScan &scan)
{
    if (!scan.in || scan.result.valid())
        return;
    scan.result = std::async(std::launch::async, [&scan] {
        // The sound comes first: on a busy core the scan yields to the thread that feeds the
        // device (on Linux a thread's nice value is its own).
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), scan_nice);
        return scan_track(scan.in->file, scan.index, loopscan_span_seconds, &scan.cancel);
    });
}

// The plan, once the scan beside the music has found it; plan otherwise stays as it is.
void take_scanned_plan(BesideScan &scan, PlayPlan &plan)
{
    if (!scan.in)
        return;
    if (music_position() >= scan.wait_at)
        start_scan(scan); // the device never took a sound
    if (!scan.result.valid())
        return;
    if (music_position() < scan.wait_at &&
        scan.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    plan = plan_of_scan(*scan.in, scan.index, scan.request, scan.result.get());
    scan.in = nullptr;
}

// Waits until the device has room for frames, taking the keys as they come: the sound is made
// only then, so that a key reaches all of it that is not queued yet. A device that always has
// room (a file, a pipe, whose writes wait instead) is not polled; the keys are then looked at
// once a chunk, and without keys to read, the reader of standard output once a status period.
// A device that twice says it has room and has not (its periods shorter than a chunk) is left
// to the write, which waits for it.
enum class Room { ready, device_failed, gone };
Room wait_for_room(long frames, bool look_at_output, Failure &gone)
{
    bool looked = false;
    for (int short_wakes = 0; short_wakes < 2;) {
        auto room = sound_room(frames);
        if (auto *e = std::get_if<std::string>(&room)) {
            say_error("the sound device failed: " + *e);
            return Room::device_failed;
        }
        if (std::get<long>(room) >= frames || control_paused())
            break;
        struct pollfd fds[control_most_extra];
        int n = sound_poll_fds(fds, control_most_extra);
        gone = control_poll(room_wait_ms, fds, n);
        if (sound_poll_done(fds, n))
            ++short_wakes;
        if (gone)
            return Room::gone;
        looked = true;
    }
    if (!looked && (control_reading() || look_at_output))
        if ((gone = control_poll(0)))
            return Room::gone;
    return Room::ready;
}

Failure play_on_device(PlayPlan plan, BesideScan &scan, const std::string &status_head,
                       const std::string &title)
{
    static short buf[2 * chunk_frames(keyless_pace)];
    long chunk = 0;
    bool told = false;
    long next_status = 0;
    std::string shown; // the last status line written
    auto status_line = [&] {
        return status_head + status_with_title(status_field(plan, music_position()), title) + "\r";
    };
    auto show_status = [&] {
        shown = status_line();
        return out_text(shown);
    };
    auto show_changed_status = [&]() -> Failure {
        std::string line = status_line();
        if (line == shown)
            return std::nullopt;
        shown = std::move(line);
        return out_text(shown);
    };
    sound_quiet();
    while (plan.total < 0 || music_position() < plan.total) {
        take_scanned_plan(scan, plan);
        if (plan.total >= 0 && music_position() >= plan.total)
            break;
        if (!sound_is_open()) {
            // What standard input holds already is taken first: one that has ended brings no
            // key, and the device may then hold more.
            for (int looks = 0; looks < 4 && control_reading(); ++looks)
                if (auto gone = control_poll(0))
                    return gone;
            SoundPace pace = control_reading() ? keys_pace : keyless_pace;
            chunk = chunk_frames(pace);
            if (auto err = sound_open(pace)) {
                if (!told)
                    say_error("cannot open the sound device: " + *err +
                              "; trying again every second");
                told = true;
                if (auto gone = control_wait_a_second())
                    return gone;
                continue;
            }
            told = false;
            next_status = music_position();
        }
        long n = chunk;
        if (plan.total >= 0)
            n = std::min(n, plan.total - music_position());
        Failure gone;
        Room room = wait_for_room(n, music_position() >= next_status, gone);
        if (room == Room::gone)
            return gone;
        if (room == Room::device_failed) {
            told = true;
            continue;
        }
        if (control_paused()) {
            // The time stands still in the status line, and the channel keys still work.
            sound_pause();
            if (auto err = control_while_paused(show_status))
                return err;
            if (auto err = sound_resume()) {
                say_error("the sound device failed: " + *err);
                told = true;
            }
            continue;
        }
        music_render(buf, n, plan);
        if (auto err = sound_write(buf, n)) {
            say_error("the sound device failed: " + *err);
            told = true;
            continue;
        }
        if (music_position() >= next_status) {
            if (auto err = show_changed_status())
                return err;
            next_status += status_every;
        }
        start_scan(scan);
        // The tune's code stopped: the track has ended there, as at its end.
        if (track_stopped())
            break;
    }
    sound_finish();
    return std::nullopt;
}

} // namespace

Failure play_track(const Input &in, const Options &o)
{
    auto chosen = choose_track(in, o.track);
    if (auto *e = std::get_if<std::string>(&chosen))
        return *e;
    int index = std::get<int>(chosen);
    music_set_muted(o.muted);
    if (auto err = start_track(in, index, o.request.speed))
        return err;
    // Raw before the first line: whoever sees output from a player at a terminal finds the keys
    // already taken one by one.
    control_take_terminal();
    // The front end waits for these three lines before anything else happens; the loop scan
    // and the level's measurement start after them.
    if (auto err = out_text(header_lines(in.file)))
        return err;
    BesideScan scan;
    PlayPlan plan; // until the scan has found the loop, the music simply plays
    if (o.request.mode == PlayMode::reps && seek_frame(o) == 0) {
        scan.in = &in;
        scan.index = index;
        scan.request = o.request;
        scan.wait_at = static_cast<long>(static_cast<double>(o.request.reps) *
                                         loopscan_min_loop_seconds * sample_rate / o.request.speed);
    } else {
        // A start some way in needs the whole plan first: where the track fades and ends.
        auto known = track_plan(in, index, o.request);
        if (auto *e = std::get_if<std::string>(&known))
            return *e;
        plan = std::get<PlayPlan>(known);
        if (auto err = seek_track(plan, o, index))
            return err;
        // Its code stopped before the offset: the track had ended there.
        if (track_stopped())
            return std::nullopt;
    }
    music_measure();
    std::string head =
        "chiptoot," + std::to_string(index + 1) + "/" + std::to_string(in.file.tracks.size()) + ",";
    return play_on_device(plan, scan, head, own_title(in.file, index));
}
