#include "app/handlers.hpp"

void Pay(http::Response& res, const http::Request&) { res.Write("{}"); }
