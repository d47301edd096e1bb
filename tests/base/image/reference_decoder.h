// Runs the independent reference decoder (decode_image.py, Python standard
// library only) over image files and parses what it prints, so that tests
// can compare the project's readers and writers with a decoder that shares
// no code with them.
#ifndef QEL_TESTS_BASE_IMAGE_REFERENCE_DECODER_H
#define QEL_TESTS_BASE_IMAGE_REFERENCE_DECODER_H

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qeltest
{

struct ReferenceImage
{
    std::string error;
    unsigned width = 0, height = 0;
    std::map<std::string, std::string> info;
    std::vector<std::string> chunks;
    std::map<std::string, std::string> texts;
    std::vector<std::array<double, 4>> pixels;
};

/// True when python3 can be run.
inline bool HaveReferenceDecoder()
{
    static const bool have = std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0;
    return have;
}

/// Decodes `files` of `kind` ("png" or "tga"); one entry per file name.
inline std::map<std::string, ReferenceImage> ReferenceDecode(const std::string& kind,
                                                             const std::vector<std::string>& files)
{
    std::map<std::string, ReferenceImage> result;
    std::string command = "python3 '" + DataDir() + "/../base/image/decode_image.py' " + kind;
    for (const std::string& f : files)
        command += " '" + f + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    ::pclose(pipe);

    std::istringstream in(text);
    std::string line;
    ReferenceImage* current = nullptr;
    while (std::getline(in, line))
    {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        std::string rest;
        std::getline(ls, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        if (tag == "file")
            current = &result[rest];
        else if (current == nullptr)
            continue;
        else if (tag == "error")
            current->error = rest.empty() ? "error" : rest;
        else if (tag == "size")
            std::istringstream(rest) >> current->width >> current->height;
        else if (tag == "info")
        {
            const std::size_t space = rest.find(' ');
            current->info[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
        }
        else if (tag == "chunk")
            current->chunks.push_back(rest);
        else if (tag == "text")
        {
            const std::size_t space = rest.find(' ');
            current->texts[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
        }
        else if (tag == "px")
        {
            std::array<double, 4> p{};
            std::istringstream(rest) >> p[0] >> p[1] >> p[2] >> p[3];
            current->pixels.push_back(p);
        }
    }
    return result;
}

} // namespace qeltest

#endif
