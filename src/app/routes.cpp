#include "app/routes.hpp"

#include "app/handlers.hpp"

void RegisterRoutes(http::Router& router) {
  router.Handle("/", HomePage);
  router.Handle("/pay", Pay, http::BodyUse::FormAndMultipart);
}
