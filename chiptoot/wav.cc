#include "chiptoot/wav.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "chiptoot/nsf/nsffile.h"
#include "chiptoot/nsf/text.h"
#include "chiptoot/output.h"
#include "chiptoot/plan.h"

namespace {

constexpr std::uint32_t bytes_per_frame = 4;
constexpr std::size_t fmt_size = 8 + 16;

// The temporary file of the file being written, for the signal handler: a run stopped by
// SIGINT, SIGTERM or SIGHUP removes it before it ends.
char pending[PATH_MAX];
bool handlers_set = false;

extern "C" void remove_pending_and_die(int sig)
{
    if (pending[0])
        unlink(pending);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_signals()
{
    if (handlers_set)
        return;
    handlers_set = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        // A signal ignored when we started (nohup, a shell's background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        signal(sig, remove_pending_and_die);
    }
}

// Every signal waits while one lives, so that the handler never sees pending half-written.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// Records path for the signal handler; the caller holds signals.
void set_pending(const std::string &path)
{
    std::size_t n = std::min(path.size(), sizeof pending - 1);
    std::memcpy(pending, path.data(), n);
    pending[n] = '\0';
}

// Creates the temporary file from template name and records it, with no signal in between.
int make_pending(std::vector<char> &name)
{
    int fd, error;
    {
        SignalsHeld held;
        fd = mkostemp(name.data(), O_CLOEXEC);
        error = errno;
        set_pending(fd == -1 ? "" : name.data());
    }
    errno = error;
    return fd;
}

void clear_pending()
{
    SignalsHeld held;
    set_pending("");
}

void put16(std::vector<unsigned char> &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> 8 * i));
}
void put_id(std::vector<unsigned char> &b, const char *id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(id[i]));
}

// The LIST INFO chunk, whole; empty without tags.
std::vector<unsigned char> info_chunk(const WavTags &tags)
{
    std::vector<unsigned char> body;
    auto tag = [&](const char *id, const std::string &text) {
        if (text.empty())
            return;
        put_id(body, id);
        put32(body, static_cast<std::uint32_t>(text.size() + 1));
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        if ((text.size() + 1) % 2)
            body.push_back(0); // chunks start at even offsets
    };
    tag("INAM", tags.title);
    tag("IART", tags.artist);
    tag("ICOP", tags.copyright);
    tag("IPRD", tags.product);
    if (body.empty())
        return body;
    std::vector<unsigned char> chunk;
    put_id(chunk, "LIST");
    put32(chunk, static_cast<std::uint32_t>(4 + body.size()));
    put_id(chunk, "INFO");
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// Everything before the samples, with the final sizes: the file is written front to back.
std::vector<unsigned char> header(long frames, const WavTags &tags)
{
    std::vector<unsigned char> info = info_chunk(tags);
    std::uint32_t data = static_cast<std::uint32_t>(frames) * bytes_per_frame;
    std::vector<unsigned char> h;
    put_id(h, "RIFF");
    put32(h, static_cast<std::uint32_t>(4 + fmt_size + info.size() + 8) + data);
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put32(h, 16);
    put16(h, 1); // PCM
    put16(h, 2); // channels
    put32(h, sample_rate);
    put32(h, sample_rate * bytes_per_frame);
    put16(h, bytes_per_frame);
    put16(h, 16); // bits per sample
    h.insert(h.end(), info.begin(), info.end());
    put_id(h, "data");
    put32(h, data);
    return h;
}

std::string folder_of(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The hidden name of a temporary file for target in its folder, before its 6-character ending:
// ".NAME." with NAME cut so that the whole fits in NAME_MAX.
std::string temp_stem(const std::string &target)
{
    std::size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder_of(target) + "/." + cut_text(base, NAME_MAX - 8) + ".";
}

// Gives the complete unnamed file wav.fd a name of its own beside the target: linkat never
// replaces a file, rename then does so in one step. Records it as wav.temp.
std::optional<std::string> link_unnamed(WavFile &wav)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", wav.fd.get());
    std::random_device random;
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temp_stem(wav.target);
        for (int k = 0; k < 6; ++k)
            name += letters[random() % (sizeof letters - 1)];
        int r, error;
        {
            SignalsHeld held;
            r = linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            error = errno;
            if (r == 0)
                set_pending(name);
        }
        if (r == 0) {
            wav.temp = name;
            return std::nullopt;
        }
        if (error != EEXIST)
            return std::string(std::strerror(error));
    }
    return std::string(std::strerror(EEXIST));
}

// Opens an unnamed file in folder for the samples; false where the kernel or the file system
// has none, or where it could not be named at the end (no /proc to link it through).
bool open_unnamed(WavFile &wav, const std::string &folder)
{
    int fd =
        retry_eintr([&] { return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); });
    if (fd == -1)
        return false;
    Fd owned(fd);
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    struct stat st;
    if (stat(proc, &st) != 0)
        return false;
    wav.fd = std::move(owned);
    wav.unnamed = true;
    return true;
}

// Opens where the samples go: fills wav.fd and how it is to be finished.
std::optional<std::string> open_target(WavFile &wav)
{
    if (wav.target == "-") {
        int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd == -1)
            return std::string(std::strerror(errno));
        wav.fd.reset(fd);
        wav.in_place = true;
        return std::nullopt;
    }
    std::string target = wav.target;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file the link names is replaced, not the link.
        if (char *real = realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return std::string(std::strerror(EISDIR));
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO cannot be replaced; it takes the samples as they come.
        int fd = retry_eintr([&] { return open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
        if (fd == -1)
            return std::string(std::strerror(errno));
        wav.fd.reset(fd);
        wav.in_place = true;
        return std::nullopt;
    }
    wav.target = target;
    watch_signals();
    if (!open_unnamed(wav, folder_of(target))) {
        std::string temp = temp_stem(target) + "XXXXXX";
        if (temp.size() >= PATH_MAX)
            return std::string(std::strerror(ENAMETOOLONG));
        std::vector<char> name(temp.begin(), temp.end());
        name.push_back('\0');
        int fd = make_pending(name);
        if (fd == -1)
            return std::string(std::strerror(errno));
        wav.temp = name.data();
        wav.fd.reset(fd);
    }
    // As a file created under that name would be: an existing file keeps its mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(wav.fd.get(), exists ? (st.st_mode & 07777) : (0666 & ~mask));
    return std::nullopt;
}

} // namespace

long wav_max_frames(const WavTags &tags)
{
    std::uint64_t fixed = 4 + fmt_size + info_chunk(tags).size() + 8;
    return static_cast<long>((0xFFFFFFFFull - fixed) / bytes_per_frame);
}

std::uint64_t wav_file_size(long frames, const WavTags &tags)
{
    return 8 + 4 + fmt_size + info_chunk(tags).size() + 8 +
           static_cast<std::uint64_t>(frames) * bytes_per_frame;
}

std::optional<std::string> wav_create(WavFile &wav, const std::string &path, long frames,
                                      const WavTags &tags)
{
    wav_abandon(wav);
    if (frames < 0 || frames > wav_max_frames(tags))
        return std::string("too long for a WAV file");
    wav.target = path;
    if (auto err = open_target(wav)) {
        wav_abandon(wav);
        return err;
    }
    wav.frames_left = frames;
    std::vector<unsigned char> h = header(frames, tags);
    wav.header_bytes = static_cast<long>(h.size());
    if (auto err = write_all(wav.fd.get(), h.data(), h.size())) {
        wav_abandon(wav);
        return err;
    }
    return std::nullopt;
}

std::optional<std::string> wav_write(WavFile &wav, const short *samples, long frames)
{
    if (frames > wav.frames_left)
        frames = wav.frames_left;
    wav.frames_left -= frames;
    // WAV is little-endian, as is every machine this runs on.
    return write_all(wav.fd.get(), samples, static_cast<std::size_t>(frames) * bytes_per_frame);
}

std::optional<std::string> wav_end_early(WavFile &wav)
{
    if (wav.in_place) {
        static const short silence[2 * 4096] = {};
        while (wav.frames_left > 0)
            if (auto err = wav_write(wav, silence, std::min(wav.frames_left, 4096L)))
                return err;
        return std::nullopt;
    }
    off_t end = lseek(wav.fd.get(), 0, SEEK_CUR);
    if (end == -1)
        return std::string(std::strerror(errno));
    // The two sizes in the header: the RIFF chunk's after its first 8 bytes, and the samples'.
    std::uint32_t data = static_cast<std::uint32_t>(end - wav.header_bytes);
    std::vector<unsigned char> riff, samples;
    put32(riff, static_cast<std::uint32_t>(wav.header_bytes - 8) + data);
    put32(samples, data);
    // Named members, not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto &field : {std::pair{&riff, 4L}, std::pair{&samples, wav.header_bytes - 4}}) {
        const std::vector<unsigned char> *bytes = field.first;
        const off_t at = field.second;
        ssize_t n = retry_eintr([&] { return pwrite(wav.fd.get(), bytes->data(), 4, at); });
        if (n != 4)
            return std::string(std::strerror(n == -1 ? errno : EIO));
    }
    wav.frames_left = 0;
    return std::nullopt;
}

std::optional<std::string> wav_finish(WavFile &wav)
{
    if (wav.frames_left != 0)
        return std::string("the sound ended before the file was complete");
    if (wav.in_place) {
        wav.fd.reset();
        return std::nullopt;
    }
    std::optional<std::string> err;
    // A file that replaces one with data in it reaches the disk before the rename, so that a
    // crash of the whole system leaves the old file or the new one, not an empty one. A new name
    // has nothing to lose: it is renamed into place without waiting for the disk.
    struct stat st;
    bool replaces = stat(wav.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (replaces && fdatasync(wav.fd.get()) == -1 && errno != EINVAL)
        err = std::strerror(errno);
    if (!err && wav.unnamed)
        err = link_unnamed(wav);
    if (::close(wav.fd.release()) == -1 && !err && errno != EINTR)
        err = std::strerror(errno);
    if (!err && rename(wav.temp.c_str(), wav.target.c_str()) == -1)
        err = std::strerror(errno);
    if (err) {
        wav_abandon(wav);
        return err;
    }
    wav.temp.clear();
    clear_pending();
    wav.unnamed = false;
    return std::nullopt;
}

void wav_abandon(WavFile &wav)
{
    wav.fd.reset(); // an unnamed file goes with its descriptor
    if (!wav.temp.empty()) {
        unlink(wav.temp.c_str());
        wav.temp.clear();
        clear_pending();
    }
    wav.unnamed = false;
    wav.in_place = false;
    wav.frames_left = 0;
}
