#pragma once

#include "orv/pysem/value.hpp"

namespace orv::db {

// A client of one table of the remote table database: posts a JSON payload under a command
// word and hands back the decoded reply, or a text describing why there is none.
class TableClient {
public:
    virtual ~TableClient() = default;
    virtual Value queryDB(const Value& payload, const Value& queryCmd) = 0;
};

}  // namespace orv::db
