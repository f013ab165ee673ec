/* The release this program ships with: the module's version text. */
#ifndef TALVO_SNAPSHOT_VERSION_H
#define TALVO_SNAPSHOT_VERSION_H

#define TALVO_SNAPSHOT_VERSION "0.2.3.18a"

#endif
