#pragma once

// How a pooled connection will be held: for a few statements, or for a streamed search whose rows
// are read while a peer receives them, which may take as long as that peer.
enum class ConnectionUse { Statements, Streaming };
