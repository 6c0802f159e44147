#include "publishing/cafile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

namespace {

// A CA file is at most a system bundle, a few hundred kilobytes; beyond this it is no CA file.
constexpr off_t kCaFileMax = off_t{16} << 20;

// The labels of the PEM blocks the TLS library reads certificates from.
const char *const kCertificateLabels[] = {"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"};

// DER tags of a certificate's parts.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kBitString = 0x03;

// The value of a base64 digit, -1 for any other character.
int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes base64 text, skipping blanks and line breaks; false for any other character, or
// for padding that is not at the end.
bool Base64(std::string_view text, std::string *bytes)
{
    unsigned bits = 0;
    int held = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int digit = Base64Digit(c);
        if (digit < 0 || padded) return false;
        bits = bits << 6 | static_cast<unsigned>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes->push_back(static_cast<char>(bits >> held & 0xff));
        }
    }
    return true;
}

// One DER element starting at `at`: its tag, where its content starts, and where the next
// element starts. False when it runs past end.
bool Element(const unsigned char *data, size_t end, size_t at, unsigned char *tag, size_t *content, size_t *next)
{
    if (end < 2 || at > end - 2) return false;
    *tag = data[at];
    size_t length = data[at + 1];
    size_t header = 2;
    if (length & 0x80) {
        const size_t count = length & 0x7f;
        if (count == 0 || count > 4 || at + 2 + count > end) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | data[at + 2 + i];
        header += count;
    }
    if (length > end - at - header) return false;
    *content = at + header;
    *next = at + header + length;
    return true;
}

// Whether der is one whole certificate: SEQUENCE { SEQUENCE, SEQUENCE, BIT STRING } and
// nothing after it.
bool CertificateShape(const std::string &der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.data());
    unsigned char tag = 0;
    size_t content = 0, next = 0;
    if (!Element(data, der.size(), 0, &tag, &content, &next) || tag != kSequence || next != der.size()) return false;
    size_t at = content;
    for (const unsigned char part : {kSequence, kSequence, kBitString}) {
        if (!Element(data, der.size(), at, &tag, &content, &next) || tag != part) return false;
        at = next;
    }
    return at == der.size();
}

}  // namespace

std::string CheckCaFile(const std::string &path)
{
    const std::string named = "The CA file " + path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return named + " cannot be read: " + std::strerror(errno) + ".";
    if (S_ISDIR(st.st_mode)) return named + " is not a file but a folder.";
    if (!S_ISREG(st.st_mode)) return named + " is not a file.";
    if (st.st_size > kCaFileMax) return named + " is too large for a CA file.";
    std::ifstream in(path, std::ios::binary);
    if (!in) return named + " cannot be read: " + std::strerror(errno) + ".";
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return named + " cannot be read.";

    const std::string_view begin_mark = "-----BEGIN ";
    unsigned found = 0;
    size_t at = 0;
    for (;;) {
        const size_t begin = text.find(begin_mark, at);
        if (begin == std::string::npos) break;
        const size_t label_end = text.find("-----", begin + begin_mark.size());
        if (label_end == std::string::npos) break;
        const std::string label = text.substr(begin + begin_mark.size(), label_end - begin - begin_mark.size());
        const size_t body = label_end + 5;
        at = body;
        // Keys and parameters may share the file; only certificates count.
        if (std::none_of(std::begin(kCertificateLabels), std::end(kCertificateLabels),
                         [&](const char *l) { return label == l; }))
            continue;
        ++found;
        const std::string end_mark = "-----END " + label + "-----";
        const size_t end = text.find(end_mark, body);
        std::string der;
        if (end == std::string::npos || !Base64(std::string_view(text).substr(body, end - body), &der) ||
            !CertificateShape(der)) {
            const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n') + 1;
            return named + " holds a damaged certificate (the one from line " + std::to_string(line) + ").";
        }
        at = end + end_mark.size();
    }
    if (found == 0) return named + " holds no PEM certificate (a block that begins -----BEGIN CERTIFICATE-----).";
    return "";
}
