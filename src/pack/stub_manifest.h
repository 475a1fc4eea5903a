#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The rights a self-extractor asks Windows for when it starts: the level of
// its manifest. The stub's manifest holds asInvoker padded with blanks to the
// longest level, so the level is changed in place: nothing else in the file
// moves, and the file can be signed afterwards as any other.
enum class ExecutionLevel { AsInvoker, HighestAvailable, RequireAdministrator };

const char* ExecutionLevelName(ExecutionLevel level);

// Finds the manifest resource of a PE image (`image`, a whole file). False
// when the file is no PE program or has no manifest; otherwise its offset and
// size in the file.
bool FindManifest(const std::vector<uint8_t>& image, size_t& offset, size_t& size);

// Whether the file is one of this project's self-extractor stubs: a PE
// program with the start dialog among its resources.
bool IsSelfExtractorStub(const std::vector<uint8_t>& image);

// Writes `level` into the stub's manifest. False with `error` set when the
// file has no manifest of ours whose level can be changed in place.
bool SetStubExecutionLevel(std::vector<uint8_t>& stub, ExecutionLevel level, std::string& error);
