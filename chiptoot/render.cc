#include "chiptoot/render.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "chiptoot/music.h"
#include "chiptoot/names.h"
#include "chiptoot/seek.h"
#include "chiptoot/wav.h"

namespace {

// The track's own title, or else the game's.
const std::string &track_title(const NsfFile &f, int index)
{
    const std::string &own = own_title(f, index);
    return own.empty() ? f.title : own;
}

WavTags tags_of(const NsfFile &f, int index)
{
    return {track_title(f, index), f.artist, f.copyright, f.title};
}

// The plan of a track for a render, refused up front if no WAV header could describe it.
std::variant<PlayPlan, std::string> render_plan(const Input &in, int index, const Options &o,
                                                const char *option, const std::string &target)
{
    auto plan = track_plan(in, index, o.request, option);
    if (auto *p = std::get_if<PlayPlan>(&plan)) {
        long max = wav_max_frames(tags_of(in.file, index));
        // With -o the file holds the sound from there on.
        long frames = p->total - std::min(p->total, seek_frame(o));
        if (frames > max)
            return target + ": a WAV file holds at most " + clock_text(max / sample_rate) +
                   " of this sound; track " + std::to_string(index + 1) + " would last " +
                   clock_text((frames + sample_rate - 1) / sample_rate);
    }
    return plan;
}

Failure refuse_input(const Input &in, const std::string &target)
{
    if (target != "-" && same_file(in.id, target))
        return target + ": is the input file; it stays as it is";
    return std::nullopt;
}

// Renders the started track into target; a failure leaves the target as it was.
Failure write_wav(const std::string &target, const PlayPlan &plan, const WavTags &tags)
{
    std::string where = target == "-" ? "standard output: " : target + ": ";
    WavFile wav;
    if (auto err = wav_create(wav, target, plan.total - music_position(), tags))
        return where + *err;
    // Rendered in blocks, written a few blocks at a time: fewer and larger writes.
    constexpr long block = 8192, blocks_a_write = 8;
    static short buf[2 * block * blocks_a_write];
    long held = 0; // frames in buf, not yet written
    // With -o the tune's code may have stopped before the file's first frame.
    bool stopped = track_stopped();
    while (!stopped && music_position() < plan.total) {
        // Blocks counted from the track's start, so that where a stop is seen does not depend on
        // an offset.
        long n = std::min(block - music_position() % block, plan.total - music_position());
        music_render(buf + 2 * held, n, plan);
        held += n;
        stopped = track_stopped();
        if (held > block * (blocks_a_write - 1) || stopped || music_position() >= plan.total) {
            if (auto err = wav_write(wav, buf, held)) {
                wav_abandon(wav);
                return where + *err;
            }
            held = 0;
        }
    }
    // The tune's code stopped: its music ends there, and so does the file.
    if (stopped) {
        if (auto err = wav_end_early(wav)) {
            wav_abandon(wav);
            return where + *err;
        }
    }
    if (auto err = wav_finish(wav))
        return where + *err;
    return std::nullopt;
}

std::string folder_of(const std::string &path)
{
    std::size_t slash = path.find_last_not_of('/', path.rfind('/'));
    if (path.rfind('/') == std::string::npos)
        return ".";
    return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// The nearest folder above target that exists: the one its file system is asked about.
std::string existing_folder(const std::string &target)
{
    std::string folder = folder_of(target);
    struct stat st;
    while (stat(folder.c_str(), &st) != 0 && folder != "." && folder != "/")
        folder = folder_of(folder);
    return folder;
}

// Why the file system cannot take target by that name, checked before anything is written.
// The temporary file beside it never needs a longer name (wav.h).
Failure name_problem(const std::string &target)
{
    // The temporary file's path is at most 8 bytes longer: ".NAME.XXXXXX".
    constexpr std::size_t max_path = PATH_MAX - 1 - 8;
    if (target.size() > max_path)
        return target + ": the name is " + std::to_string(target.size()) +
               " bytes long; a path has at most " + std::to_string(max_path);
    std::string folder = existing_folder(target);
    long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0)
        name_max = NAME_MAX;
    for (std::size_t at = 0; at < target.size();) {
        std::size_t end = std::min(target.find('/', at), target.size());
        if (end - at > static_cast<std::size_t>(name_max))
            return target + ": a part of the name is " + std::to_string(end - at) +
                   " bytes long; " + folder + " takes names of at most " + std::to_string(name_max);
        at = end + 1;
    }
    return std::nullopt;
}

// A size in bytes as people read it: "1.2 GB".
std::string size_text(std::uint64_t bytes)
{
    const char *units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1000 && u < 5) {
        v /= 1000;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

struct Output {
    std::string target;
    std::uint64_t bytes;
};

// Refuses, before the first file, outputs that together would not fit on their file systems.
// An existing file that is replaced still counts: the new one is complete before the old goes.
Failure room_problem(const std::vector<Output> &outputs, const std::string &what)
{
    struct Room {
        std::string folder;
        std::uint64_t need = 0, free = 0;
        int files = 0;
    };
    std::map<dev_t, Room> rooms;
    for (const Output &out : outputs) {
        struct stat st;
        if (stat(out.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            continue; // a device or FIFO takes the sound as it comes
        std::string folder = existing_folder(out.target);
        struct statvfs fs;
        if (stat(folder.c_str(), &st) != 0 || statvfs(folder.c_str(), &fs) != 0)
            continue; // the file's own creation will tell what is wrong
        if (fs.f_blocks == 0)
            continue; // a file system that does not tell its size (some FUSE ones)
        Room &room = rooms[st.st_dev];
        if (room.folder.empty()) {
            room.folder = folder;
            room.free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        }
        // Whole blocks, and one more for what the file system keeps of the file.
        std::uint64_t block = fs.f_frsize ? fs.f_frsize : 4096;
        room.need += (out.bytes + block - 1) / block * block + block;
        ++room.files;
    }
    for (const auto &[dev, room] : rooms) {
        if (room.need <= room.free)
            continue;
        std::string files = room.files == 1 ? "the file needs "
                                            : "the " + std::to_string(room.files) + " files need ";
        return what + ": " + files + size_text(room.need) + ", and " + room.folder + " has " +
               size_text(room.free) + " free";
    }
    return std::nullopt;
}

// Makes the folders above target that are missing, as "mkdir -p" would.
Failure make_folders(const std::string &target)
{
    for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
         slash = target.find('/', slash + 1)) {
        if (target[slash - 1] == '/')
            continue;
        std::string folder = target.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (mkdir(folder.c_str(), 0777) == -1 && errno != EEXIST)
            return folder + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

// Channel k of a stem: every other channel muted.
unsigned stem_mutes(int channel) { return 0x3Fu & ~(1u << (channel - 1)); }

struct Job {
    int index;
    int channel; // 0: every channel
    std::string target;
    PlayPlan plan;
};

} // namespace

Failure render_track(const Input &in, const Options &o)
{
    auto chosen = choose_track(in, o.track);
    if (auto *e = std::get_if<std::string>(&chosen))
        return *e;
    int index = std::get<int>(chosen);
    const std::string &target = *o.wav;
    if (auto err = refuse_input(in, target))
        return err;
    auto plan = render_plan(in, index, o, "-w", target);
    if (auto *e = std::get_if<std::string>(&plan))
        return *e;
    if (target != "-") {
        if (auto err = name_problem(target))
            return err;
        auto bytes = wav_file_size(std::get<PlayPlan>(plan).total, tags_of(in.file, index));
        if (auto err = room_problem({{target, bytes}}, target))
            return err;
    }
    music_set_muted(o.muted);
    music_use = MusicUse::render;
    if (auto err = start_track(in, index, o.request.speed))
        return err;
    if (auto err = seek_track(std::get<PlayPlan>(plan), o, index))
        return err;
    // With the sound on standard output, the header lines go to stderr, escaped as all there.
    if (target == "-" && stdout_was_closed())
        return std::string("standard output is closed");
    if (target == "-") {
        out_text(escape_text(header_lines(in.file), true), 2);
    } else if (auto err = out_text(header_lines(in.file))) {
        return err;
    }
    return write_wav(target, std::get<PlayPlan>(plan), tags_of(in.file, index));
}

Failure export_tracks(const Input &in, const Options &o)
{
    const NsfFile &f = in.file;
    std::vector<int> indexes;
    if (o.track) {
        auto chosen = choose_track(in, o.track);
        if (auto *e = std::get_if<std::string>(&chosen))
            return *e;
        indexes.push_back(std::get<int>(chosen));
    } else {
        for (int k = 0; k < static_cast<int>(f.tracks.size()); ++k)
            indexes.push_back(k);
    }
    if (auto problem = pattern_problem(*o.pattern, indexes.size() == 1))
        return *problem;
    unsigned present = f.chips ? 0x3Fu : 0x1Fu;
    if ((o.muted & present) == present)
        return "-W " + *o.pattern + ": every channel is muted, so there is nothing to write";
    std::vector<int> channels{0};
    if (pattern_has_channels(*o.pattern)) {
        channels.clear();
        // The expansion chips' voices are channel 6, where the file has any.
        for (int c = 1; c <= (f.chips ? 6 : 5); ++c)
            if (!(o.muted & 1u << (c - 1)))
                channels.push_back(c);
    }

    // Every name and length is settled before the first file is written.
    std::vector<Job> jobs;
    for (int index : indexes) {
        std::string fallback = "Track " + std::to_string(index + 1);
        std::string title = safe_title(track_title(f, index), fallback);
        std::variant<PlayPlan, std::string> plan = PlayPlan{};
        for (int c : channels) {
            std::string target = export_name(*o.pattern, index + 1, title, c);
            if (target == "-")
                target = "./-"; // a file of that name, not standard output
            if (auto err = refuse_input(in, target))
                return err;
            if (auto err = name_problem(target))
                return err;
            for (const Job &j : jobs)
                if (j.target == target)
                    return "-W " + *o.pattern + ": tracks " + std::to_string(j.index + 1) +
                           " and " + std::to_string(index + 1) + " would both be " + target;
            if (c == channels.front()) {
                plan = render_plan(in, index, o, "-W", target);
                if (auto *e = std::get_if<std::string>(&plan))
                    return *e;
            }
            jobs.push_back({index, c, target, std::get<PlayPlan>(plan)});
        }
    }
    std::vector<Output> outputs;
    for (const Job &j : jobs)
        outputs.push_back({j.target, wav_file_size(j.plan.total, tags_of(f, j.index))});
    if (auto err = room_problem(outputs, "-W " + *o.pattern))
        return err;
    for (const Job &j : jobs)
        if (auto err = make_folders(j.target))
            return err;
    music_use = MusicUse::render;
    for (const Job &j : jobs) {
        music_set_muted(j.channel ? stem_mutes(j.channel) : o.muted);
        if (auto err = start_track(in, j.index, o.request.speed))
            return err;
        if (auto err = write_wav(j.target, j.plan, tags_of(f, j.index)))
            return err;
        if (auto err = out_text(j.target + "\n"))
            return err;
    }
    return std::nullopt;
}
