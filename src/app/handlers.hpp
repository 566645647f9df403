/*
 * Declares the handlers that RegisterRoutes binds to paths, so that routing needs none of their
 * sources.
 */
#pragma once
// One handler per route.
#include "http/request.hpp"
#include "http/response.hpp"

void Pay(http::Response& res, const http::Request& req);
void nodify(http::Response& res, const http::Request& req);
void returnpage(http::Response& res, const http::Request& req);
void HomePage(http::Response& res, const http::Request& req);
