
// A script's top-level class is not visible to its importer; a var is.
var Service = SenderService;
