// The libical functions the core calls, loaded at the first of them (common/on_demand.h). libical brings
// ICU's internationalisation library with it, which nothing else needs.
#include <libical/ical.h>

#include <cstdarg>

#include "core/common/on_demand.h"

// Callers keep using libical's own names and land in the functions defined here, each of which
// looks up its real counterpart at its first call and passes its arguments through. Pointers to
// components, properties and zones come from the loaded library and go back to it untouched, so
// ownership follows libical's usual rules. The one function with a variable argument list cannot
// be forwarded by the macro and is rebuilt at the end from the forwarded ones.
#define ICAL(ret, name, params, args) HEYE_ON_DEMAND("libical.so.3", ret, name, params, args)

// Many entries pass or return structs by value, such as icaltimetype and icalrecurrencetype. Their
// layout is compiled in from the header, so the header must belong to the same library generation
// as the soname above; a mismatch would corrupt values without any link error. The two entries
// ending in _r return memory that the caller owns and must free. The get_first and get_next pairs
// keep their position inside the component, so two walks over the same component's properties
// disturb each other.
ICAL(icalcomponent*, icalcomponent_new, (icalcomponent_kind kind), (kind))
ICAL(icalcomponent*, icalcomponent_new_vevent, (void), ())
ICAL(icalcomponent*, icalcomponent_new_valarm, (void), ())
ICAL(icalcomponent*, icalcomponent_new_clone, (icalcomponent * component), (component))
ICAL(void, icalcomponent_free, (icalcomponent * component), (component))
ICAL(int, icalcomponent_isa_component, (void* component), (component))
ICAL(icalcomponent_kind, icalcomponent_isa, (const icalcomponent* component), (component))
ICAL(void, icalcomponent_add_component, (icalcomponent * parent, icalcomponent* child), (parent, child))
ICAL(void, icalcomponent_add_property, (icalcomponent * component, icalproperty* property),
     (component, property))
ICAL(char*, icalcomponent_as_ical_string_r, (icalcomponent * component), (component))
ICAL(icalcomponent*, icalcomponent_get_first_component, (icalcomponent * component, icalcomponent_kind kind),
     (component, kind))
ICAL(icalcomponent*, icalcomponent_get_next_component, (icalcomponent * component, icalcomponent_kind kind),
     (component, kind))
ICAL(icalproperty*, icalcomponent_get_first_property, (icalcomponent * component, icalproperty_kind kind),
     (component, kind))
ICAL(icalproperty*, icalcomponent_get_next_property, (icalcomponent * component, icalproperty_kind kind),
     (component, kind))
ICAL(const char*, icalcomponent_get_description, (icalcomponent * comp), (comp))
ICAL(const char*, icalcomponent_get_summary, (icalcomponent * comp), (comp))
ICAL(const char*, icalcomponent_get_uid, (icalcomponent * comp), (comp))
ICAL(icaltimezone*, icalcomponent_get_timezone, (icalcomponent * comp, const char* tzid), (comp, tzid))
ICAL(icalcomponent*, icalparser_parse_string, (const char* str), (str))

ICAL(int, icalproperty_isa_property, (void* property), (property))
ICAL(void, icalproperty_add_parameter, (icalproperty * prop, icalparameter* parameter), (prop, parameter))
ICAL(icalparameter*, icalproperty_get_first_parameter, (icalproperty * prop, icalparameter_kind kind),
     (prop, kind))
ICAL(struct icaltimetype, icalproperty_get_dtstart, (const icalproperty* prop), (prop))
ICAL(struct icaltimetype, icalproperty_get_dtend, (const icalproperty* prop), (prop))
ICAL(struct icaldurationtype, icalproperty_get_duration, (const icalproperty* prop), (prop))
ICAL(struct icaltimetype, icalproperty_get_exdate, (const icalproperty* prop), (prop))
ICAL(struct icaldatetimeperiodtype, icalproperty_get_rdate, (const icalproperty* prop), (prop))
ICAL(struct icaltimetype, icalproperty_get_recurrenceid, (const icalproperty* prop), (prop))
ICAL(struct icalrecurrencetype, icalproperty_get_rrule, (const icalproperty* prop), (prop))
ICAL(struct icaltriggertype, icalproperty_get_trigger, (const icalproperty* prop), (prop))
ICAL(const char*, icalproperty_get_xlicerror, (const icalproperty* prop), (prop))
ICAL(icalproperty*, icalproperty_new_action, (enum icalproperty_action v), (v))
ICAL(icalproperty*, icalproperty_new_description, (const char* v), (v))
ICAL(icalproperty*, icalproperty_new_dtend, (struct icaltimetype v), (v))
ICAL(icalproperty*, icalproperty_new_dtstamp, (struct icaltimetype v), (v))
ICAL(icalproperty*, icalproperty_new_dtstart, (struct icaltimetype v), (v))
ICAL(icalproperty*, icalproperty_new_exdate, (struct icaltimetype v), (v))
ICAL(icalproperty*, icalproperty_new_prodid, (const char* v), (v))
ICAL(icalproperty*, icalproperty_new_rrule, (struct icalrecurrencetype v), (v))
ICAL(icalproperty*, icalproperty_new_summary, (const char* v), (v))
ICAL(icalproperty*, icalproperty_new_trigger, (struct icaltriggertype v), (v))
ICAL(icalproperty*, icalproperty_new_uid, (const char* v), (v))
ICAL(icalproperty*, icalproperty_new_version, (const char* v), (v))
ICAL(const char*, icalparameter_get_tzid, (const icalparameter* value), (value))
ICAL(icalparameter*, icalparameter_new_tzid, (const char* v), (v))

ICAL(int, icaldurationtype_as_int, (struct icaldurationtype duration), (duration))
ICAL(struct icaldurationtype, icaldurationtype_from_int, (int t), (t))
ICAL(icalrecur_iterator*, icalrecur_iterator_new,
     (struct icalrecurrencetype rule, struct icaltimetype dtstart), (rule, dtstart))
ICAL(struct icaltimetype, icalrecur_iterator_next, (icalrecur_iterator * iterator), (iterator))
ICAL(void, icalrecur_iterator_free, (icalrecur_iterator * iterator), (iterator))
ICAL(char*, icalrecurrencetype_as_string_r, (struct icalrecurrencetype * recur), (recur))
ICAL(struct icalrecurrencetype, icalrecurrencetype_from_string, (const char* str), (str))
ICAL(void, icaltime_adjust,
     (struct icaltimetype * tt, const int days, const int hours, const int minutes, const int seconds),
     (tt, days, hours, minutes, seconds))
ICAL(time_t, icaltime_as_timet, (const struct icaltimetype tt), (tt))
ICAL(time_t, icaltime_as_timet_with_zone, (const struct icaltimetype tt, const icaltimezone* zone),
     (tt, zone))
ICAL(struct icaltimetype, icaltime_from_timet_with_zone,
     (const time_t tm, const int is_date, const icaltimezone* zone), (tm, is_date, zone))
ICAL(int, icaltime_is_null_time, (const struct icaltimetype t), (t))
ICAL(int, icaltime_is_utc, (const struct icaltimetype t), (t))
ICAL(int, icaltime_is_valid_time, (const struct icaltimetype t), (t))
ICAL(struct icaltimetype, icaltime_null_date, (void), ())
ICAL(struct icaltimetype, icaltime_null_time, (void), ())
ICAL(icaltimezone*, icaltimezone_get_builtin_timezone, (const char* location), (location))
ICAL(icalcomponent*, icaltimezone_get_component, (icaltimezone * zone), (zone))
ICAL(const char*, icaltimezone_get_tzid, (icaltimezone * zone), (zone))
ICAL(icaltimezone*, icaltimezone_get_utc_timezone, (void), ())

// A list of children ended by a null pointer, which cannot be handed on: each is added as libical itself
// adds it, a component as a component and a property as a property.
extern "C" icalcomponent* icalcomponent_vanew(icalcomponent_kind kind, ...) {
  // Goes through the forwarder above, so this call loads libical if nothing has yet. The fixed
  // parameter gives the kind of the new parent; the children follow it as untyped pointers.
  icalcomponent* component = icalcomponent_new(kind);
  // Leaving before va_start means that no va_end is owed on this path.
  if (!component) return nullptr;
  va_list children;
  // Reading starts right after kind, the last named parameter.
  va_start(children, kind);
  // Each argument is read as a pointer, so the caller must end the list with a null pointer such
  // as (void*)0; a plain 0 is passed as an int and need not read back as null. With no children
  // the first read is already the null, and the bare component is returned.
  for (void* child = va_arg(children, void*); child; child = va_arg(children, void*)) {
    // The list carries no types, so libical is asked what each object is. For a version property,
    // an event and a null, the first round fails the component test and adds a property, the
    // second adds a component, and the third read ends the loop. Children are added in argument
    // order and then belong to the parent, so the caller must not free them separately. A pointer
    // that is neither kind is skipped.
    if (icalcomponent_isa_component(child))
      icalcomponent_add_component(component, static_cast<icalcomponent*>(child));
    else if (icalproperty_isa_property(child))
      icalcomponent_add_property(component, static_cast<icalproperty*>(child));
  }
  // Required once for the va_start above, before the function returns.
  va_end(children);
  // The caller owns the result; freeing it also frees the children attached to it.
  return component;
}
