/*
 * Makes a uniquely named scratch folder on construction, deletes it with its contents on
 * destruction, and hands out paths inside it.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// A scratch folder removed with the test.
class TempDir {
public:
    explicit TempDir(const char* prefix = "kvhost")
    {
        std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // Replaces the X characters in place, so t holds the real name only afterwards.
        if (!::mkdtemp(t.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string write(const std::string& name, const std::string& text) const
    {
        std::string p = (path_ / name).string();
        // The temporary stream closes here, so the text is written out before the caller gets the
        // path.
        std::ofstream(p) << text;
        return p;
    }
    std::string path(const std::string& name = {}) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
