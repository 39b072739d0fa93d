/*
 * Runs a fuzz target over its seeds and a repeatable series of their mutations, or writes the
 * seeds to a folder, as the arguments ask. In a replay a seed runs unchanged before its mutations.
 * One generator carries on from seed to seed, so adding or moving a seed changes the mutations of
 * those after it.
 */
#include "FuzzReplay.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace FuzzReplay {
namespace {

void run(const QByteArray& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
}

bool writeSeeds(const QString& folder, const std::vector<Seed>& seeds)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const Seed& seed : seeds) {
        QFile file(QDir(folder).filePath(seed.name));
        // A short write counts as a failure too; files written before it stay in the folder.
        if (!file.open(QIODevice::WriteOnly) || file.write(seed.input) != seed.input.size())
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv, const std::vector<Seed>& seeds, const Mutation& mutate, std::uint32_t randomSeed,
         const char* done)
{
    if (argc == 3 && QByteArray(argv[1]) == "--write-seeds")
        return writeSeeds(QString::fromLocal8Bit(argv[2]), seeds) ? EXIT_SUCCESS : EXIT_FAILURE;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <mutations per seed> | --write-seeds <folder>\n", argv[0]);
        return EXIT_FAILURE;
    }
    // Text that is no number gives 0, and then only the unchanged seeds run.
    const int mutations = std::atoi(argv[1]);
    std::mt19937 random(randomSeed);
    for (const Seed& seed : seeds) {
        // A finding aborts in the target; the name tells which seed's inputs it came from.
        std::fprintf(stderr, "seed %s\n", qPrintable(seed.name));
        run(seed.input);
        QByteArray input = seed.input;
        // Each mutation builds on the last, a few steps deep before starting again from the seed.
        for (int i = 0; i < mutations; ++i) {
            // Steps 0 to 3 pile up on one another and step 4 starts from the seed again, so an
            // input is at most four mutations away from it.
            input = mutate(i % 4 == 0 ? seed.input : input, random);
            run(input);
        }
    }
    std::printf("%zu seeds, %d mutations each: %s\n", seeds.size(), mutations, done);
    return EXIT_SUCCESS;
}

}
