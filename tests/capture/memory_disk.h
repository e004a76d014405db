// A journal disk in memory for open_journal: files by path, each append
// recorded (the power-loss test replays them), a lock held by one opener
// at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "journal_open.h"

namespace vn::cli::test {

class MemoryDisk final : public JournalDisk {
public:
    std::map<std::string, std::string> files;
    // Every append in order, as it reached the file (durable on return).
    std::vector<std::string> appends;
    bool locked = false;
    bool fail_appends = false;

    class File final : public DurableFile {
    public:
        File(MemoryDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
        ~File() override { disk_.locked = false; }
        bool append_durable(std::string_view bytes) override {
            if (disk_.fail_appends) return false;
            disk_.files[path_].append(bytes);
            disk_.appends.emplace_back(bytes);
            return true;
        }
        std::string error() const override { return disk_.fail_appends ? "No space left on device" : ""; }

    private:
        MemoryDisk& disk_;
        std::string path_;
    };

    std::unique_ptr<DurableFile> open_locked(const std::string& path, bool& created, std::string& error) override {
        if (locked) {
            error = path + " is open in another capture";
            return nullptr;
        }
        created = files.find(path) == files.end();
        files[path];
        locked = true;
        return std::make_unique<File>(*this, path);
    }
    bool read(const std::string& path, std::string& bytes, bool& exists) override {
        const auto it = files.find(path);
        exists = it != files.end();
        if (!exists) return false;
        bytes = it->second;
        return true;
    }
};

}  // namespace vn::cli::test
