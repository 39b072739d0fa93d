#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

// Replays a fuzz target (its LLVMFuzzerTestOneInput) over seed inputs and mutations of them made
// from a fixed seed, so that every build runs the same inputs; `--write-seeds <folder>` writes the
// seeds as files instead, the starting corpus of a coverage-guided fuzzer.
namespace FuzzReplay {

struct Seed {
    // Its file's name in a written corpus, and what the replay names it by.
    QString name;
    QByteArray input;
};

using Mutation = std::function<QByteArray(QByteArray, std::mt19937&)>;

// The program's main: `<mutations per seed>` or `--write-seeds <folder>`; `done` ends the line
// printed once every input ran.
int main(int argc, char** argv, const std::vector<Seed>& seeds, const Mutation& mutate, std::uint32_t randomSeed,
         const char* done);

}
