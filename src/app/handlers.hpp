#pragma once
// One handler per route.
#include "http/request.hpp"
#include "http/response.hpp"

void Pay(http::Response& res, const http::Request& req);
void nodify(http::Response& res, const http::Request& req);
void returnpage(http::Response& res, const http::Request& req);
void HomePage(http::Response& res, const http::Request& req);
// True when the page file is large enough that rendering it takes long.
bool HomePageIsHeavy(const http::Request& req);
