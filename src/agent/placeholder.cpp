// The gateway agent library; its modules arrive one by one.
namespace quorlen::agent {}
