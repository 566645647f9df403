#include "app/routes.hpp"

#include "app/handlers.hpp"

void RegisterRoutes(http::Router& router) {
  router.Handle("/pay", Pay, http::BodyUse::FormAndMultipart);
  router.Handle("/nodify", nodify);
  router.Handle("/returnpage", returnpage);
}
