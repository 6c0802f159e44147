// What a publisher's settings must be before any broker is asked, and the topics they make.
#include <string>

#include <mosquitto.h>

#include "publishing/cafile.h"
#include "publishing/publisher.h"

namespace {

// Whether text is UTF-8 without NUL or other control characters, as topics must be.
bool TopicText(const std::string &text)
{
    // The length is passed explicitly, so the check covers the whole string and does not stop at
    // an embedded NUL. CheckPrefix and CheckBench compare the size with their limits first, so the
    // cast to int sees only text within them.
    return mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

std::string Bytes(size_t n)
{
    return std::to_string(n) + " bytes";
}

// The prefix as the topics take it: its own trailing slashes are dropped.
std::string TopicPrefix(const std::string &prefix)
{
    // Finds the last character that is not a slash: "lab//" gives 2 and is cut to "lab", while an
    // empty or all-slash prefix gives npos and becomes "".
    const size_t end = prefix.find_last_not_of('/');
    return end == std::string::npos ? std::string() : prefix.substr(0, end + 1);
}

// Judges the trimmed prefix, the same form PublishTopic uses, and returns "" when it is
// acceptable. The two emptiness tests must stay first, because later tests read the first
// character.
std::string CheckPrefix(const std::string &written)
{
    const std::string named = "The topic prefix";
    if (written.empty()) return named + " must not be empty.";
    const std::string prefix = TopicPrefix(written);
    if (prefix.empty()) return named + " must not have an empty level (it is only slashes).";
    if (prefix.size() > kTopicPrefixMax)
        return named + " is " + Bytes(prefix.size()) + " long; at most " + std::to_string(kTopicPrefixMax) +
               " are allowed.";
    if (prefix.find('\0') != std::string::npos) return named + " must not hold a NUL character.";
    if (prefix.find_first_of("+#") != std::string::npos)
        return named + " must not hold + or # (they are wildcards, for subscribers).";
    if (prefix[0] == '$') return named + " must not begin with $ (such topics are the broker's own).";
    // Trailing slashes are already gone here, so "lab/" passes while "/lab" and "lab//a" are
    // refused.
    if (prefix.front() == '/' || prefix.find("//") != std::string::npos)
        return named + " must not have an empty level (a / at its start, or two in a row).";
    if (!TopicText(prefix)) return named + " must be UTF-8 text without control characters.";
    return "";
}

// The bench name fills exactly one topic level, so any slash is refused and, unlike the prefix,
// nothing is trimmed from it.
std::string CheckBench(const std::string &bench)
{
    const std::string named = "The bench name";
    if (bench.empty()) return named + " must not be empty.";
    if (bench.size() > kBenchNameMax)
        return named + " is " + Bytes(bench.size()) + " long; at most " + std::to_string(kBenchNameMax) +
               " are allowed.";
    if (bench.find('\0') != std::string::npos) return named + " must not hold a NUL character.";
    if (bench.find_first_of("/+#") != std::string::npos) return named + " must not hold /, + or #.";
    if (!TopicText(bench)) return named + " must be UTF-8 text without control characters.";
    return "";
}

}  // namespace

// Returns the message for the first setting that fails, or "" when all pass; later settings are
// not looked at after a failure.
std::string CheckPublishSettings(const PublishSettings &s)
{
    if (s.host.empty()) return "Name the broker's host.";
    // The NUL needs a search of its own, since the character list is a C string and would end at a
    // NUL placed in it.
    if (s.host.find_first_of(" \t/") != std::string::npos || s.host.find('\0') != std::string::npos)
        return "The broker's host \"" + s.host + "\" is not a host name or address.";
    if (s.port < 1 || s.port > 65535) return "The broker's port must be from 1 to 65535.";
    if (std::string problem = CheckPrefix(s.prefix); !problem.empty()) return problem;
    if (std::string problem = CheckBench(s.bench); !problem.empty()) return problem;
    if (s.rate < 0.0) return "The rate of readings must not be below 0.";
    // A CA file is examined only with TLS on, and TLS with no CA file named is accepted here.
    if (s.tls && !s.cafile.empty())
        if (std::string problem = CheckCaFile(s.cafile); !problem.empty()) return problem;
    if (s.queue_max == 0) return "The record queue must hold at least one record.";
    return "";
}

// Prefix "lab/", bench "b1" and leaf "state" give "lab/b1/state". Nothing is checked here, so the
// settings should have passed CheckPublishSettings: a prefix of slashes alone would yield a topic
// starting with an empty level.
std::string PublishTopic(const PublishSettings &s, const char *leaf)
{
    return TopicPrefix(s.prefix) + "/" + s.bench + "/" + leaf;
}
