/*
 * Constructor only; the store is declared before the model, so it exists first.
 */
#include "joblist/JobList.h"

JobList::JobList(QObject* parent) : QObject(parent) {}
