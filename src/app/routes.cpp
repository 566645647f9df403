#include "app/routes.hpp"

#include "app/handlers.hpp"
#include "http/static/static_files.hpp"

void RegisterRoutes(http::Router& router) {
  // Each asset route has a file server of its own; all read the request path whole under web/.
  router.Handle("/css/", http::FileServer("web"), http::BodyUse::Form, http::MayList);
  router.Handle("/js/", http::FileServer("web"), http::BodyUse::Form, http::MayList);
  router.Handle("/image/", http::FileServer("web"), http::BodyUse::Form, http::MayList);
  router.Handle("/", HomePage, http::BodyUse::Form, HomePageIsHeavy);
  router.Handle("/pay", Pay, http::BodyUse::FormAndMultipart);
  router.Handle("/nodify", nodify);
  router.Handle("/returnpage", returnpage);
}
