#include "support.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writing to a player that has gone must fail, not end the test.
const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

void put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> 8 * i));
}

void asoundrc(const TempDir &home, const std::string &pcm)
{
    write_text(home / ".asoundrc", "pcm.!default " + pcm + "\n");
}

} // namespace

std::string player_path() { return CHIPTOOT_TEST_PLAYER; }
std::string fixture(const std::string &name)
{
    return std::string(CHIPTOOT_TEST_NSF_DIR) + "/" + name;
}
std::string shared_fixture(const std::string &name)
{
    return std::string(CHIPTOOT_TEST_SHARED_NSF_DIR) + "/" + name;
}

Bytes read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string &path, const std::string &text)
{
    write_bytes(path, Bytes(text.begin(), text.end()));
}

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "chiptoot-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void route_alsa_to_wav(const TempDir &home, const std::string &wav)
{
    asoundrc(home, "{ type file slave.pcm \"null\" file \"" + wav + "\" format \"wav\" }");
}

void route_alsa_to_fifo(const TempDir &home, const std::string &fifo)
{
    asoundrc(home, "{ type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\" }");
}

std::string pacer_path() { return CHIPTOOT_TEST_PACER; }

void route_alsa_to_clocked_card(const TempDir &home, const std::string &raw, long period,
                                long buffer, const std::string &report)
{
    std::string options = period > 0 ? " period " + std::to_string(period) : "";
    if (buffer > 0)
        options += " buffer " + std::to_string(buffer);
    if (!report.empty())
        options += " report \"" + report + "\"";
    write_text(home / ".asoundrc",
               std::string("pcm_type.clocked { lib \"") + CHIPTOOT_TEST_CLOCKED_CARD +
                   "\" }\npcm.!default { type clocked file \"" + raw + "\"" + options + " }\n");
}

void route_alsa_to_null(const TempDir &home)
{
    asoundrc(home, "{ type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }");
}

void route_alsa_nowhere(const TempDir &home) { asoundrc(home, "{ type hw card 29 }"); }

Player::Player(const std::vector<std::string> &args, const std::string &home,
               const std::string &program)
{
    int i[2], o[2], e[2];
    if (pipe2(i, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC))
        throw std::runtime_error("pipe2 failed");
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char **v = environ; *v; ++v)
        if (home.empty() || std::strncmp(*v, "HOME=", 5) != 0)
            env_s.emplace_back(*v);
    if (!home.empty())
        env_s.push_back("HOME=" + home);
    std::vector<char *> envp;
    for (auto &v : env_s)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // Async-signal-safe calls only from here on.
        dup2(i[0], 0);
        dup2(o[1], 1);
        dup2(e[1], 2);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(i[0]);
    close(o[1]);
    close(e[1]);
    in.reset(i[1]);
    out.reset(o[0]);
    err.reset(e[0]);
}

Player::~Player()
{
    if (pid > 0 && status == -1) {
        kill(pid, SIGKILL);
        int st;
        while (waitpid(pid, &st, 0) == -1 && errno == EINTR) {
        }
    }
}

double Player::now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void Player::pump(double timeout_s)
{
    struct pollfd p[2] = {{out_closed ? -1 : out.get(), POLLIN, 0},
                          {err_closed ? -1 : err.get(), POLLIN, 0}};
    if (out_closed && err_closed) {
        // Nothing more can come; wait for the exit instead.
        struct timespec t = {0, 5000000};
        nanosleep(&t, nullptr);
        exited();
        return;
    }
    int ms = static_cast<int>(std::min(timeout_s, 0.1) * 1000) + 1;
    if (poll(p, 2, ms) <= 0)
        return;
    char buf[65536];
    for (int k = 0; k < 2; ++k) {
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(p[k].fd, buf, sizeof buf);
        if (n > 0)
            (k == 0 ? out_text : err_text).append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            (k == 0 ? out_closed : err_closed) = true;
    }
}

bool Player::exited()
{
    if (status != -1)
        return true;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        return true;
    }
    return false;
}

bool Player::finish(double timeout_s)
{
    if (wait_until([&] { return out_closed && err_closed && exited(); }, timeout_s))
        return true;
    kill(pid, SIGKILL);
    int st;
    while (waitpid(pid, &st, 0) == -1 && errno == EINTR) {
    }
    status = st;
    return false;
}

void Player::send(const std::string &bytes)
{
    if (write(in.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write to the player");
}

Result run_player(const std::vector<std::string> &args, const std::string &home,
                  const std::string &program)
{
    Player p(args, home, program);
    p.in.reset();
    Result r;
    bool ended = p.finish();
    r.out = p.out_text;
    r.err = p.err_text;
    r.status = ended && WIFEXITED(p.status) ? WEXITSTATUS(p.status) : -1;
    return r;
}

namespace {

Sound frames_of(const Bytes &b, std::size_t from, std::size_t size)
{
    Sound s;
    size = std::min(size, b.size() - std::min(from, b.size())) / 4 * 4;
    for (std::size_t i = from; i < from + size; i += 4) {
        auto sample = [&](std::size_t at) {
            return static_cast<std::int16_t>(b[at] | b[at + 1] << 8) / 32768.0f;
        };
        s.left.push_back(sample(i));
        s.right.push_back(sample(i + 2));
    }
    return s;
}

} // namespace

Sound read_wav(const std::string &path)
{
    Bytes b = read_bytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        throw std::runtime_error(path + " is not a WAV file");
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        std::uint32_t size = b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 |
                             static_cast<std::uint32_t>(b[pos + 7]) << 24;
        if (std::memcmp(&b[pos], "data", 4) == 0)
            return frames_of(b, pos + 8, size);
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error(path + " has no data chunk");
}

Sound read_raw(const std::string &path)
{
    Bytes b = read_bytes(path);
    return frames_of(b, 0, b.size());
}

double tone(const Sound &s, std::size_t from, std::size_t n, double freq)
{
    double w = 2 * std::numbers::pi * freq / 48000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, wsum = 0;
    for (std::size_t i = 0; i < n && from + i < s.frames(); ++i) {
        double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                        static_cast<double>(n - 1));
        double v = s.left[from + i] * h + c * s1 - s2;
        s2 = s1;
        s1 = v;
        wsum += h;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return wsum > 0 ? 2 * std::sqrt(std::max(0.0, power)) / wsum : 0;
}

double noise_level(const Sound &s, std::size_t from, std::size_t n)
{
    double sum = 0;
    const double bins[] = {2500, 3500, 4500, 6000, 8000, 9500};
    for (double f : bins)
        sum += tone(s, from, n, f);
    return sum / std::size(bins);
}

double rms(const Sound &s, std::size_t from, std::size_t n)
{
    double sum = 0;
    std::size_t k = 0;
    for (; k < n && from + k < s.frames(); ++k)
        sum += s.left[from + k] * s.left[from + k];
    return k ? std::sqrt(sum / static_cast<double>(k)) : 0;
}

Bytes chunk(const std::string &tag, const Bytes &body)
{
    Bytes b;
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), tag.begin(), tag.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes make_nsfe(const Bytes &nsf, const std::vector<Bytes> &chunks)
{
    Bytes out = {'N', 'S', 'F', 'E'};
    Bytes info = {nsf[8],  nsf[9],    nsf[10],   nsf[11], nsf[12],
                  nsf[13], nsf[0x7A], nsf[0x7B], nsf[6],  static_cast<std::uint8_t>(nsf[7] - 1)};
    Bytes i = chunk("INFO", info);
    out.insert(out.end(), i.begin(), i.end());
    Bytes d = chunk("DATA", Bytes(nsf.begin() + 0x80, nsf.end()));
    out.insert(out.end(), d.begin(), d.end());
    for (const Bytes &c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    Bytes e = chunk("NEND", {});
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

Bytes le32s(const std::vector<std::int32_t> &values)
{
    Bytes b;
    for (auto v : values)
        put32(b, static_cast<std::uint32_t>(v));
    return b;
}

Bytes strings0(const std::vector<std::string> &texts)
{
    Bytes b;
    for (const auto &t : texts) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
    return b;
}
