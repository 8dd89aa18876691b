// A limit and a message that spells it instead of being built from it; the
// HTTP status beside it is no limit.
constexpr long kMaxThings = 1000;
const char* kLimitMessage = "limit must be an integer from 1 to 1000";
const char* kContinue = "HTTP/1.1 100 Continue";
const char* kBuilt = "between 1 and 10000 things";
