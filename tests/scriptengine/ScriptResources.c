/* A module that only carries REGISTRY resources; it is loaded as a data file. */
int ScriptResourcesModule;
