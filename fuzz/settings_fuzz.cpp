// Fuzz target: the settings reader and writer, through a scratch file.
//
// The input is written to the file and read as settings: a refused file says why and leaves
// no settings; read settings are no larger than the file, and no key holds "=" or a line
// break, or starts a comment, nor any value a line break. Then the input is read again as
// settings to keep, each key and value a length byte and that many bytes, so any byte may
// stand in either. Checked for the settings read and for those: whatever WriteSettings keeps
// ReadSettings gives back the same, and what it refuses it says why.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "settings/settings.h"

namespace {

// The scratch folder and the file in it.
std::string scratch;
std::string path;

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

void WriteFile(std::string_view bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

// Settings made of the input: a length byte, a key, a length byte, its value, and so on.
Settings SettingsOf(std::string_view bytes)
{
    Settings settings;
    const auto take = [&bytes] {
        const size_t n = bytes.empty() ? 0 : std::min<size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
        const std::string part(bytes.substr(bytes.empty() ? 0 : 1, n));
        bytes.remove_prefix(bytes.empty() ? 0 : n + 1);
        return part;
    };
    while (!bytes.empty()) {
        std::string key = take();
        settings[key] = take();
    }
    return settings;
}

// Whatever the writer keeps reads back the same; what it refuses it says why.
void CheckKept(const Settings &settings)
{
    std::string error;
    if (!WriteSettings(path, settings, &error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    Settings read{{"stale", "x"}};
    error.clear();
    FUZZ_CHECK(ReadSettings(path, &read, &error));
    FUZZ_CHECK(read == settings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Each input writes the file twice and syncs it: memory rather than a disk when there is one.
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/fuzz_settings.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    scratch = pattern;
    path = scratch + "/settings.txt";
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    WriteFile(bytes);
    Settings read{{"stale", "x"}};
    std::string error;
    if (ReadSettings(path, &read, &error)) {
        size_t held = 0;
        for (const auto &[key, value] : read) {
            FUZZ_CHECK(key.find_first_of("=\n") == std::string::npos);
            FUZZ_CHECK(key.empty() || key[0] != '#');
            FUZZ_CHECK(value.find('\n') == std::string::npos);
            held += key.size() + value.size() + 1;
        }
        FUZZ_CHECK(held <= size);
        CheckKept(read);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(read.empty());
    }
    CheckKept(SettingsOf(bytes));
    return 0;
}
