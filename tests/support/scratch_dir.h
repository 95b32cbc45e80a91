// A directory of the test's own under the test temporary directory, made
// with a name no other run can have and removed with all it holds; and an
// environment variable set for the length of a scope.  POSIX only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace q8test {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "q8_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::remove(it->c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

    // The path of `name` inside; what is made there goes with the directory.
    std::string File(const std::string& name) {
        made_.push_back(path_ + "/" + name);
        return made_.back();
    }
    // A file holding `text`, with `mode`.
    std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = File(name);
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        chmod(path.c_str(), mode);
        return path;
    }
    // A symbolic link `name` to `target`.
    std::string Link(const std::string& name, const std::string& target) {
        const std::string path = File(name);
        if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path;
        return path;
    }

private:
    std::string path_;
    std::vector<std::string> made_;
};

// Sets (or with nullopt unsets) a variable; the old state comes back when
// the object goes.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace q8test
