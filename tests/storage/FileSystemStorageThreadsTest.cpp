/*
 * Checks that stores used at the same time on different threads do not affect each other. The main
 * thread writes one file per worker, each worker loads its own store and looks up its records, and
 * the main thread joins them all before comparing the mismatch counts.
 */
#include <TovCommon/FileSystemStorage.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CFileSystemStorage;

namespace {

class CFileSystemStorageThreads : public TovCommonTest::ScratchFolderTest {};

// Each store reads its own records on its own thread; a line buffer shared between stores would mix
// one store's lines into the other's values.
TEST_F(CFileSystemStorageThreads, StoresOnDifferentThreadsReadTheirOwnRecords) {
    const int records = 2000;
    const int threads = 4;
    for (int t = 0; t < threads; ++t) {
        std::string text;
        for (int i = 0; i < records; ++i) {
            text += "K" + std::to_string(i) + "=" + std::string(40, static_cast<char>('a' + t)) + "\n";
        }
        WriteFile("Store" + std::to_string(t), text);
    }

    // Sized before the threads start, with one element per worker, so no lock is needed; -1 means
    // the load failed.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, &mismatches] {
            CFileSystemStorage store(Scratch(), "Store" + std::to_string(t));
            if (!store.Init()) {
                mismatches[t] = -1;
                return;
            }
            const std::string expected(40, static_cast<char>('a' + t));
            std::string value;
            // From the second round on, K0 lies before the read position, so the search has to
            // restart at the beginning.
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < records; ++i) {
                    if (!store.GetString(value, "K" + std::to_string(i)) || value != expected) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(std::vector<int>(threads, 0), mismatches);
}

}  // namespace
