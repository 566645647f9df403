/*
 * Holds the storage for the two strings, both empty until assigned.
 */
#include "app/credentials.hpp"

std::string appid;
std::string appkey;
