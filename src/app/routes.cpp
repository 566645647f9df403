#include "app/routes.hpp"

#include "app/handlers.hpp"
#include "http/static/static_files.hpp"

void RegisterRoutes(http::Router& router) {
  // Each asset route has a file server of its own; all read the request path whole under web/.
  router.Handle("/css/", http::FileServer("web"));
  router.Handle("/js/", http::FileServer("web"));
  router.Handle("/image/", http::FileServer("web"));
  router.Handle("/", HomePage);
  router.Handle("/pay", Pay, http::BodyUse::FormAndMultipart);
  router.Handle("/nodify", nodify);
  router.Handle("/returnpage", returnpage);
}
