// One session of a worker with its server: connect with the client of the server's kind,
// receive and hand on one block after another, keep the request windows so that the next
// session resumes where this one stopped, and flush every buffer on a data timeout.
#pragma once

#include <string>

#include "acquire/engine.h"
#include "proto/sample_block.h"

namespace kel {

// The fixed areas a worker keeps for its sessions, so that nothing is allocated per block.
struct SessionAreas {
    SampleBlock block;
};

// Runs one session of server with the areas of its worker. Returns nothing.
void RunSession(Engine& engine, RegisteredServer& server, SessionAreas& areas);

// Returns the per-block line of the status window for block.
std::string BlockLine(const SampleBlock& block);

} // namespace kel
