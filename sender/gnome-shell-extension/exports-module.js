
export { SenderService };
