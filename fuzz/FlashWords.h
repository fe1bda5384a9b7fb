#pragma once

// The words a bootloader answers with; fuzz targets splice them into frames so
// mutations start from replies the flash panel acts on.
namespace fuzz {
constexpr const char *kBootloaderWords[] = {"SERL", "VERS", "UUID", "CMDACKKA", "FLSHSIZE", "FLSHHUGE",
                                            "CMDACKOK", "FLSHDATA", "FLSHACKM", "FLSHERDN", "FLSHERFL"};
constexpr int kBootloaderWordCount = sizeof kBootloaderWords / sizeof kBootloaderWords[0];
} // namespace fuzz
