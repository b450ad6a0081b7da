// One session of a worker with its server: connect with the client of the server's kind,
// receive and hand on one block after another, keep the request windows so that the next
// session resumes where this one stopped, and flush every buffer on a data timeout.
#pragma once

#include <string>

#include "acquire/engine.h"
#include "proto/sample_block.h"

namespace kel {

// Runs one session of server, receiving into block, the block its worker keeps for every
// session so that nothing is allocated per block.
void RunSession(Engine& engine, RegisteredServer& server, SampleBlock& block);

// Returns the per-block line of the status window for block.
std::string BlockLine(const SampleBlock& block);

} // namespace kel
