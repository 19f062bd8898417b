// The API's error body, {"error": "..."}; modules and watchdogs are written by fleet/ModuleJson.h.
#pragma once

#include <string>

std::string ErrorJson(const std::string& error);
