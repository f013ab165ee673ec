/* The module's entry, for the engine's own build of the extensions it is
 * built with: its generated list of them, a C file, includes this header
 * from the extension's top folder. Plain C, so that list can read it. */
#ifndef PHP_TALVO_H
#define PHP_TALVO_H

#ifdef __cplusplus
extern "C" {
#endif

extern zend_module_entry talvo_module_entry;

#ifdef __cplusplus
}
#endif

#define phpext_talvo_ptr &talvo_module_entry

#endif /* PHP_TALVO_H */
