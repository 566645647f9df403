#pragma once
#include "http/router.hpp"

// Registers every route of the service.
void RegisterRoutes(http::Router& router);
