/* The providers' JSON, read the one way both readers share: with nlohmann/json's
 * non-throwing parse only, after a scan that refuses nesting deeper than
 * SVC_PROVIDER_MAX_DEPTH (the parser recurses once a level), and with members
 * looked up without creating them. Pure, header-only, for svc_provider and
 * svc_stream_read; any thread. */
#ifndef QUOTARION_SERVICE_SVC_JSON_H
#define QUOTARION_SERVICE_SVC_JSON_H

#include <math.h>
#include <stddef.h>

#ifndef JSON_NOEXCEPTION
#define JSON_NOEXCEPTION 1
#endif
#include <nlohmann/json.hpp>

#include "service/live/svc_provider.h"

using Json = nlohmann::json;

/* 1 when the text nests no deeper than SVC_PROVIDER_MAX_DEPTH (strings and
 * their escapes skipped), else 0. */
inline int SvcJsonDepthAllowed(const char *text, size_t length)
{
    int depth = 0, inString = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = 0;
        } else if (c == '"') {
            inString = 1;
        } else if (c == '[' || c == '{') {
            if (++depth > SVC_PROVIDER_MAX_DEPTH)
                return 0;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return 1;
}

/* The text parsed, or a discarded value when it is null, empty, longer than
 * maxLength, too deep or not JSON. Never throws. */
inline Json SvcJsonParse(const char *text, size_t length, size_t maxLength)
{
    if (!text || length == 0 || length > maxLength || !SvcJsonDepthAllowed(text, length))
        return Json(Json::value_t::discarded);
    return Json::parse(text, text + length, nullptr, false);
}

/* The named member of an object, or null (not an object, or no such member). */
inline const Json *SvcJsonMember(const Json &object, const char *name)
{
    if (!object.is_object())
        return NULL;
    auto it = object.find(name);
    return it == object.end() ? NULL : &*it;
}

/* 1 with *value set when the named member is a finite number; 0 when it is
 * absent, null, of another type or not finite (*value untouched). */
inline int SvcJsonNumber(const Json &object, const char *name, double *value)
{
    const Json *v = SvcJsonMember(object, name);
    if (!v || !v->is_number())
        return 0;
    double d = v->get<double>();
    if (!isfinite(d))
        return 0;
    *value = d;
    return 1;
}

#endif
