<?php

/** @generate-class-entries */

/**
 * The module's version, as phpinfo() shows it (for example "0.2.3.18a").
 *
 * @var string
 * @cvalue PHP_TALVO_VERSION
 */
const TALVO_VERSION = UNKNOWN;

/**
 * Starts the service that bears this display name and waits while it
 * reports start pending, for as long as its check point keeps rising within
 * its wait hint.
 *
 * Prints into the script's output: with $verbose, "The NAME service is
 * starting." once the start is accepted, then "." before and after each
 * sleep of the wait and "\n" when it ends; whether verbose or not, one of
 * "Cannot start the NAME service!", "Cannot query the NAME service!",
 * "Cannot query the NAME service for the second time!" or "Unable to start
 * the NAME service!", each followed by "The System Returned:" and the
 * system's text, or the lookup's "Connection to SCM failed:" and the
 * system's text, before it returns false.
 *
 * The wait is a loop of sleeps of at most 100 ms: the script's signal
 * handlers run during it and it goes on. It ends at once, printing nothing
 * more and returning false, when a handler (or an output handler) throws or
 * exits, when the script runs out of time, and when its client has gone
 * while it does not ignore that.
 *
 * @param string $display_name the service's display name, such as "Print Spooler"
 * @param bool $verbose false prints nothing on success: no starting line and no dots
 * @return string|false "The NAME service was started successfully.\n", or false when it does not run
 */
function talvo_start_service(string $display_name, bool $verbose = true): string|false {}

/**
 * The state of the service that bears this display name, read once, without
 * waiting for a pending state to settle: code 1 stopped, 2 start pending,
 * 3 stop pending, 4 running, 5 continue pending, 6 pause pending, 7 paused,
 * with the system's sentence for it ("The service is running.").
 *
 * Prints only when the service cannot be found or opened:
 * "Connection to SCM failed:" and the system's text, or the system's text
 * alone (such as "The specified service does not exist as an installed
 * service."); it returns false then, and, printing nothing, when the
 * service reports no state from 1 to 7.
 *
 * @param string $display_name the service's display name, such as "Print Spooler"
 * @return array{code: int<1, 7>, string: string}|false
 */
function talvo_service_status(string $display_name): array|false {}

/**
 * Stops the service that bears this display name: waits out a stop already
 * under way, sends the stop control and waits until it has stopped, all
 * within 12 seconds of the call's start.
 *
 * Prints into the script's output: with $verbose, "The NAME service is
 * stopping.", then "." before and after each sleep and "\n" once stopped;
 * whether verbose or not, every failure and timeout: "Cannot query the NAME
 * service!", "Cannot send stop control to the NAME service!" (each followed
 * by "The System Returned:" and the system's text), "Timeout while the
 * service is stop pending, the status is N.", "Timeout detected, the
 * service status is N", or the lookup's "Connection to SCM failed:" and the
 * system's text.
 *
 * Its waits are those of talvo_start_service(): one ended by an exception,
 * an exit, a timeout or a client gone prints nothing more, sends no further
 * control and returns false.
 *
 * @param string $display_name the service's display name, such as "Print Spooler"
 * @param bool $verbose false prints no stopping line, no dots and no closing "\n"
 * @return string|false "The NAME service is not running.\n" when it was stopped already (no control
 *                      is sent), "The NAME service was stopped successfully.\n", or false
 */
function talvo_stop_service(string $display_name, bool $verbose = true): string|false {}

/**
 * The key name of the service that bears this display name
 * (talvo_key("Print Spooler") is "Spooler").
 *
 * Returns the key name the SCM gives; the name given, unchanged and without
 * a message, when the SCM knows no service of that name (1060) or takes it
 * for no valid name (123); false after a message in every other case: the
 * name is not well formed in the script's encoding (on Windows, has no
 * UTF-16 form in PHP's code page; 1113, "No mapping for the Unicode
 * character exists in the target multi-byte code page."), the key name has
 * no form in it, the SCM refuses the connection ("Connection to SCM
 * failed:" and the system's text) or the translation fails for another
 * reason (the system's text).
 *
 * @param string $display_name the service's display name
 * @return string|false the key name, the name given when the SCM cannot translate it, or false
 */
function talvo_key(string $display_name): string|false {}

/**
 * The display name of the service with this key name
 * (talvo_display("Spooler") is "Print Spooler").
 *
 * Returns the display name the SCM gives; the name given, unchanged and
 * without a message, when the SCM knows no service of that name (1060) or
 * takes it for no valid name (123); false after a message in every other
 * case: the name is not well formed in the script's encoding (on Windows,
 * has no UTF-16 form in PHP's code page; 1113, "No mapping for the Unicode
 * character exists in the target multi-byte code page."), the display name
 * has no form in it, the SCM refuses the connection ("Connection to SCM
 * failed:" and the system's text) or the translation fails for another
 * reason (the system's text).
 *
 * @param string $key_name the service's key name
 * @return string|false the display name, the name given when the SCM cannot translate it, or false
 */
function talvo_display(string $key_name): string|false {}
