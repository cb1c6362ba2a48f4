// nsfe_seed IN.nsf OUT.nsfe: the NSFe form of an NSF file with every chunk the player reads
// (INFO, BANK, DATA, plst, time, fade, tlbl, auth, NEND), a seed for the NSFe chunk walk.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

static void put32(Bytes &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> 8 * i));
}

static void chunk(Bytes &out, const char *tag, const Bytes &body)
{
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), body.begin(), body.end());
}

static Bytes text0(const std::uint8_t *field)
{
    Bytes s;
    for (int i = 0; i < 32 && field[i]; ++i)
        s.push_back(field[i]);
    s.push_back(0);
    return s;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: nsfe_seed IN.nsf OUT.nsfe\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes nsf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (nsf.size() <= 0x80) {
        std::fprintf(stderr, "nsfe_seed: %s: not an NSF\n", argv[1]);
        return 1;
    }
    const std::uint8_t *h = nsf.data();
    const int songs = h[6] ? h[6] : 1;

    Bytes out = {'N', 'S', 'F', 'E'};
    chunk(out, "INFO",
          {h[8], h[9], h[10], h[11], h[12], h[13], h[0x7A], h[0x7B],
           static_cast<std::uint8_t>(songs), static_cast<std::uint8_t>(h[7] ? h[7] - 1 : 0)});
    Bytes banks(h + 0x70, h + 0x78), none(8, 0);
    if (banks != none)
        chunk(out, "BANK", banks);
    Bytes plst, time, fade, tlbl, auth;
    for (int s = songs - 1; s >= 0; --s)
        plst.push_back(static_cast<std::uint8_t>(s));
    for (int s = 0; s < songs; ++s) {
        put32(time, 3000 + 1000u * static_cast<std::uint32_t>(s));
        put32(fade, 500);
        std::string label = "Track " + std::to_string(s + 1);
        tlbl.insert(tlbl.end(), label.begin(), label.end());
        tlbl.push_back(0);
    }
    for (int field : {0x0E, 0x2E, 0x4E}) {
        Bytes t = text0(h + field);
        auth.insert(auth.end(), t.begin(), t.end());
    }
    chunk(out, "auth", auth);
    chunk(out, "plst", plst);
    chunk(out, "time", time);
    chunk(out, "fade", fade);
    chunk(out, "tlbl", tlbl);
    chunk(out, "DATA", Bytes(nsf.begin() + 0x80, nsf.end()));
    chunk(out, "NEND", {});

    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char *>(out.data()),
               static_cast<std::streamsize>(out.size()));
    return 0;
}
